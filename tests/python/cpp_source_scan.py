"""A small reader of the C++ sources for the tests that hold the tree to its
own rules (test_dead_functions.py, test_architecture_names.py): the tokens of
a file with comments, string and character literals taken out, and the
functions it declares or defines at namespace or class scope.

It is a reader of this tree's style, not a C++ parser: it skips what it does
not recognise (function bodies, initialisers, enumerations), so that it may
miss a declaration but never takes a call for one."""

import re

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
# Words that are followed by parentheses without naming a function.
KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "char", "const", "consteval", "constexpr", "constinit",
    "decltype", "delete", "double", "explicit", "extern", "float", "friend", "if", "inline", "int", "long",
    "noexcept", "operator", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
    "switch", "thread_local", "typename", "unsigned", "virtual", "void", "volatile", "while", "for",
    "__attribute__", "__declspec", "throw", "new", "catch", "co_return", "co_await", "co_yield", "typeid",
}
# What may follow the closing parenthesis of a function's parameters.
AFTER_PARAMETERS = {
    "const", "noexcept", "override", "final", "->", ";", "{", "=", "&", "&&", "requires", ":", "try", "[",
    "volatile", "__attribute__",
}
# The statements at namespace or class scope that declare no function.
NOT_FUNCTIONS = {"using", "typedef", "static_assert", "namespace", "concept", "enum", "template"}
SCOPE_KEYWORDS = {"namespace", "class", "struct", "union"}


def strip(text):
    """The text with comments, string and character literals replaced by
    spaces (a literal by `""`), line breaks kept, and the preprocessor lines
    apart: (code, directives), each as long as the text."""
    out = []
    directives = []
    i, n = 0, len(text)
    line_start = True
    in_directive = False
    while i < n:
        c = text[i]
        if c == "\n":
            # A directive ends at a line break that no backslash continues.
            if in_directive and not (out and (directives[-1] == "\\")):
                in_directive = False
            out.append("\n")
            directives.append("\n")
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            in_directive = True
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank = " " * (j - i)
            out.append(blank)
            directives.append(blank)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank = re.sub(r"[^\n]", " ", text[i:j])
            out.append(blank)
            directives.append(blank)
            i = j
            continue
        raw = re.match(r'R"([^(\s]*)\(', text[i:i + 20]) if c == "R" and (i == 0 or not is_word(text[i - 1])) else None
        if raw:
            j = text.find(")" + raw.group(1) + '"', i)
            j = n if j < 0 else j + len(raw.group(1)) + 2
            literal = '""' + re.sub(r"[^\n]", " ", text[i + 2:j])
            out.append(literal if not in_directive else re.sub(r"[^\n]", " ", literal))
            directives.append(literal if in_directive else re.sub(r"[^\n]", " ", literal))
            i = j
            continue
        # A quote after a digit or letter and before a digit separates digits.
        if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
            out.append(" ")
            directives.append(" ")
            i += 1
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            literal = '""' + " " * (j - i - 2) if c == '"' else " " * (j - i)
            blank = " " * (j - i)
            out.append(blank if in_directive else literal)
            directives.append(literal if in_directive else blank)
            i = j
            continue
        out.append(" " if in_directive else c)
        directives.append(c if in_directive else " ")
        i += 1
    return "".join(out), "".join(directives)


def is_word(c):
    return c.isalnum() or c == "_"


TOKEN = re.compile(r'""|::|->|&&|[A-Za-z_][A-Za-z_0-9]*|[0-9][A-Za-z_0-9.]*|\S')


def tokens(code):
    """(token, offset) of the code."""
    return [(m.group(0), m.start()) for m in TOKEN.finditer(code)]


def identifiers(text):
    """Every identifier of a source text outside comments and literals,
    in directives too (a macro's body uses what it names)."""
    code, directives = strip(text)
    return IDENTIFIER.findall(code) + IDENTIFIER.findall(directives)


def skip_balanced(toks, i, opening, closing):
    """The index after the bracket that closes the one at i."""
    depth = 0
    while i < len(toks):
        if toks[i][0] == opening:
            depth += 1
        elif toks[i][0] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def drop_prefix(stmt):
    """The statement without its attributes and template headers."""
    while stmt:
        if stmt[0][0] == "[" and len(stmt) > 1 and stmt[1][0] == "[":
            stmt = stmt[skip_balanced(stmt, 0, "[", "]"):]
        elif stmt[0][0] == "template" and len(stmt) > 1 and stmt[1][0] == "<":
            stmt = stmt[skip_balanced(stmt, 1, "<", ">"):]
        elif stmt[0][0] in ("friend", "extern") and not (len(stmt) > 1 and stmt[1][0] == '""'):
            stmt = stmt[1:]
        else:
            return stmt
    return stmt


def declarator(stmt, class_name):
    """(name, offset) of the function a statement at namespace or class
    scope declares or defines, or None: the first identifier followed by a
    parenthesis outside angle brackets and parentheses, with a type before it
    and no `=` before it, that is neither a constructor, a destructor nor an
    operator."""
    stmt = drop_prefix(stmt)
    if not stmt or stmt[0][0] in NOT_FUNCTIONS or any(t == "operator" for t, _ in stmt):
        return None
    angles = parens = 0
    for k, (t, offset) in enumerate(stmt):
        if t == "(":
            if parens == 0 and angles == 0 and k > 0 and IDENTIFIER.fullmatch(stmt[k - 1][0]):
                name = stmt[k - 1][0]
                if name in KEYWORDS:
                    parens += 1
                    continue
                if k - 1 == 0 or stmt[k - 2][0] == "~" or name == class_name:
                    return None
                if k >= 3 and stmt[k - 2][0] == "::" and stmt[k - 3][0] == name:
                    return None
                end = skip_balanced(stmt, k, "(", ")")
                if end < len(stmt) and stmt[end][0] not in AFTER_PARAMETERS:
                    return None
                return name, stmt[k - 1][1]
            parens += 1
        elif t == ")":
            parens -= 1
        elif t == "<" and parens == 0:
            angles += 1
        elif t == ">" and parens == 0 and angles > 0:
            angles -= 1
        elif t == "=" and parens == 0 and angles == 0:
            return None
    return None


def scope_of(stmt):
    """What a brace after the statement opens: ("scope", class name or None)
    for a namespace, a linkage block or a class, else None (a body or an
    initialiser the reader skips)."""
    stmt = drop_prefix(stmt)
    if not stmt:
        return None
    if stmt[0][0] == "namespace" or (stmt[0][0] == "extern" and len(stmt) == 2 and stmt[1][0] == '""'):
        return ("scope", None)
    if stmt[0][0] in SCOPE_KEYWORDS and "(" not in [t for t, _ in stmt] and "=" not in [t for t, _ in stmt]:
        names = [t for t, _ in stmt[1:] if IDENTIFIER.fullmatch(t) and t not in ("final", "alignas")]
        return ("scope", names[0] if names else None)
    return None


def function_declarations(text):
    """(name, offset) of every function declared or defined at namespace or
    class scope in a source text (constructors, destructors and operators
    aside)."""
    code, _ = strip(text)
    toks = tokens(code)
    found = []
    scopes = [None]
    stmt = []
    i = 0
    while i < len(toks):
        t = toks[i][0]
        if t == "{":
            opened = scope_of(stmt)
            parens = sum(1 for s, _ in stmt if s == "(") - sum(1 for s, _ in stmt if s == ")")
            if opened and parens == 0:
                scopes.append(opened[1])
                stmt = []
                i += 1
                continue
            decl = declarator(stmt, scopes[-1]) if parens == 0 else None
            i = skip_balanced(toks, i, "{", "}")
            if decl:
                found.append(decl)
                stmt = []
            else:
                stmt.append(("{}", toks[i - 1][1]))
            continue
        if t == "}":
            if len(scopes) > 1:
                scopes.pop()
            stmt = []
        elif t == ";":
            decl = declarator(stmt, scopes[-1])
            if decl:
                found.append(decl)
            stmt = []
        elif t in ("public", "private", "protected") and i + 1 < len(toks) and toks[i + 1][0] == ":":
            stmt = []
            i += 1
        else:
            stmt.append(toks[i])
        i += 1
    return found
