"""pytest set-up of the end-to-end tests: the wine session (shared with other
test processes when CTest's e2e_wine fixture started it), and a fresh folder
per test that wine sees through Z:."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import korvae2e  # noqa: E402


def pytest_configure(config):
    # CTest gives each file its own --basetemp inside the build folder.
    if config.option.basetemp:
        Path(config.option.basetemp).parent.mkdir(parents=True, exist_ok=True)


@pytest.fixture(scope="session")
def wine_session():
    yield korvae2e.wine_session()
    korvae2e.end_session()  # only ends a session this process started


@pytest.fixture
def work(tmp_path, wine_session):
    """A fresh, empty folder for this test (under /tmp, i.e. Z:\\tmp\\...)."""
    return tmp_path


# ---- Progress for scripts/test (korvae2e/progress.py) -------------------------

_progress = None


def pytest_collection_finish(session):
    global _progress
    from korvae2e.progress import Progress
    files = {Path(str(item.fspath)).stem for item in session.items}
    if len(files) == 1:
        _progress = Progress(files.pop(), len(session.items))


def pytest_runtest_logstart(nodeid, location):
    if _progress:
        _progress.start(nodeid)


def pytest_runtest_logfinish(nodeid, location):
    if _progress:
        _progress.finish(False)


def pytest_runtest_logreport(report):
    if _progress and report.failed:
        _progress.failed += 1


def pytest_unconfigure(config):
    if _progress:
        _progress.close()
