"""The type stub shipped with the module says what the module does: the same
names, the same parameters (names, kinds, no defaults, all str) and the same
docstrings, so that an editor shows what a call will accept."""

import ast
import inspect
import pathlib

import pytest

import zelk_calculations

MODULE_DIR = pathlib.Path(zelk_calculations.__file__).resolve().parent
STUB_PATH = MODULE_DIR / "zelk_calculations.pyi"

# ast argument lists in signature order, with the parameter kind of each.
AST_PARAMETER_KINDS = [
    ("posonlyargs", inspect.Parameter.POSITIONAL_ONLY),
    ("args", inspect.Parameter.POSITIONAL_OR_KEYWORD),
    ("kwonlyargs", inspect.Parameter.KEYWORD_ONLY),
]


def parse_stub():
    return ast.parse(STUB_PATH.read_text(encoding="utf-8"), filename=str(STUB_PATH))


def stub_functions():
    return {node.name: node for node in parse_stub().body if isinstance(node, ast.FunctionDef)}


def stub_parameters(node):
    """(name, kind, annotation, has default) of each parameter of a stub function."""
    args = node.args
    params = []
    for field, kind in AST_PARAMETER_KINDS:
        for arg in getattr(args, field):
            params.append((arg.arg, kind, ast.unparse(arg.annotation) if arg.annotation else None))
    if args.vararg:
        params.append((args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, None))
    if args.kwarg:
        params.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, None))
    defaults = len(args.defaults) + sum(d is not None for d in args.kw_defaults)
    return params, defaults


def test_stub_and_typed_marker_lie_beside_the_module():
    assert STUB_PATH.is_file(), f"no type stub beside {zelk_calculations.__file__}"
    assert (MODULE_DIR / "py.typed").is_file()
    # The stub package that mypy reads holds the same stub.
    assert (MODULE_DIR / "zelk_calculations-stubs" / "__init__.pyi").read_bytes() == STUB_PATH.read_bytes()


def test_stub_declares_exactly_the_module_names():
    tree = parse_stub()
    declared = []
    stub_all = None
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            declared.append(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.append(node.target.id)
        elif isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]:
            stub_all = ast.literal_eval(node.value)
    assert stub_all == zelk_calculations.__all__
    assert sorted(declared) == sorted(zelk_calculations.__all__)


def test_stub_version_is_a_str():
    [version] = [
        node for node in parse_stub().body
        if isinstance(node, ast.AnnAssign) and node.target.id == "__version__"
    ]
    assert ast.unparse(version.annotation) == "str"
    assert isinstance(zelk_calculations.__version__, str)


@pytest.mark.parametrize("name", zelk_calculations.__all__[1:])
def test_stub_signature_and_docstring_match_the_module(name):
    function = getattr(zelk_calculations, name)
    node = stub_functions()[name]

    params, defaults = stub_parameters(node)
    runtime = inspect.signature(function).parameters.values()
    assert [(p.name, p.kind) for p in runtime] == [(n, k) for n, k, _ in params]
    assert defaults == 0 and all(p.default is inspect.Parameter.empty for p in runtime)
    # The module refuses anything but a str for every parameter.
    assert [annotation for _, _, annotation in params] == ["str"] * len(params)

    assert node.returns is not None, f"{name} has no return type in the stub"

    assert ast.get_docstring(node) == function.__doc__
