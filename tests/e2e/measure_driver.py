"""Prints how long a driven run takes: the probe dialog (open, read, press
Done) and, when it is built, the stub's main dialog (open, read, Close).
A figure program, not a test:

    /usr/bin/python3 tests/e2e/measure_driver.py [RUNS]
"""

import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import korvae2e  # noqa: E402
from korvae2e import make_sfx, programs, run_program, zips  # noqa: E402


def measure(name, runs, start, check):
    times, flakes = [], 0
    for _ in range(runs):
        r = start()
        times.append(r.seconds)
        if not check(r):
            flakes += 1
            print(r.failure(), file=sys.stderr)
    print(f"{name:28} runs {runs}  median {statistics.median(times):.3f} s  "
          f"min {min(times):.3f}  max {max(times):.3f}  failed {flakes}")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    korvae2e.wine_session()
    with tempfile.TemporaryDirectory() as d:
        work = Path(d)
        probe = programs.probe()
        measure("probe dialog", runs,
                lambda: run_program(probe, ["caption=\"Probe dialog\" : click 1"], cwd=work),
                lambda r: r.exit_code == 100 and not r.step_failed)
        measure("probe message box", runs,
                lambda: run_program(probe, ["msgbox : click 2"], args=["msgbox", "x"], cwd=work),
                lambda r: r.exit_code == 2 and r.message_texts() == ["x"])
        try:
            stub = programs.stub()
        except FileNotFoundError:
            print("stub not built: skipped")
            return
        exe = make_sfx(zips.tiny_zip(work / "e.zip"), work / "m.exe", stub=stub, caption="Measure")
        measure("stub main dialog", runs,
                lambda: run_program(exe, ["caption=Measure : click 2"], cwd=work),
                lambda r: r.exit_code == 0 and r.field(201) == korvae2e.to_wine(work))
    korvae2e.end_session()


if __name__ == "__main__":
    main()
