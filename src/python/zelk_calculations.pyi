# Type stub of the extension module: the signatures and docstrings are those
# the module reports (tests/python/test_stub.py holds the two together).

__all__ = [
    "__version__",
    "calculate_from_json",
    "calculate_to_file",
    "calculate_from_file",
    "load_zelk_from_file",
    "render_reports_from_json",
]

__version__: str

def calculate_from_json(json_data: str) -> str:
    """Solve and return the result JSON."""

def calculate_to_file(json_data: str, output_path: str) -> None:
    """Solve and write the result JSON straight to `output_path` instead of
    returning it, so the (potentially huge) response string never lives in the
    Python heap next to the parsed result tree.
    The solve runs first; a solve failure raises and leaves any existing file
    at `output_path` untouched."""

def calculate_from_file(path: str) -> str:
    """Solve a model read from `path`."""

def load_zelk_from_file(path: str) -> str: ...
def render_reports_from_json(json_data: str) -> str:
    """Re-render unity-check reports from already-solved results (no re-solve). Fills
    each `rendered_report` from its check's `report_template` and rebuilds
    `report_html`."""
