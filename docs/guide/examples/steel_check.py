"""The 6 m IPE 300 of examples/unity_checks.json under 10 kN/m: a generic
bending check, the EN 1993-1-1 member checks and the HTML report."""
import json
import pathlib
import sys

import zelk_calculations

ROOT = pathlib.Path(__file__).resolve().parents[3]
solved = json.loads(zelk_calculations.calculate_from_file(str(ROOT / "examples" / "unity_checks.json")))
results = solved["results"]

for check in results["unity_check_results"]:
    governing = check["governing"]
    print("check", check["check_id"], "utilization", governing["utilization"], governing["status"])
    for row in governing["trace"]:
        if check["check_id"] == "EC3":
            print("  row", row["label"].replace(" ", "_"), row["value"])

# The page: one HTML document with every check, entity and hand calculation.
report = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "unity_checks_report.html")
report.write_text(results["report_html"], encoding="utf-8")
print("report_bytes", report.stat().st_size)
