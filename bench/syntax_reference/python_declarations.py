"""The declarations Python's ast finds, in the syntax map's terms, for bench/syntax_bench.sh.

    python3 python_declarations.py ROOT FILE_LIST > declarations.tsv

FILE_LIST holds one path relative to ROOT per line. Prints one line per declaration,
tab-separated: path kind name line end_line container; a file ast cannot parse prints
"#unparsed path".
"""
import ast
import sys
import warnings


def declarations(tree):
    out = []

    def visit(node, containers, in_class):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.ClassDef):
                out.append(("class", child.name, child.lineno, child.end_lineno, ".".join(containers)))
                visit(child, containers + [child.name], True)
            elif isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                kind = "method" if in_class else "function"
                out.append((kind, child.name, child.lineno, child.end_lineno, ".".join(containers)))
                visit(child, containers, False)
            else:
                visit(child, containers, in_class)

    visit(tree, [], False)
    return out


def main():
    root, listing = sys.argv[1], sys.argv[2]
    warnings.simplefilter("ignore")
    write = sys.stdout.write
    with open(listing, encoding="utf-8") as names:
        for rel in filter(None, names.read().split("\n")):
            try:
                with open(f"{root}/{rel}", "rb") as f:
                    tree = ast.parse(f.read(), rel)
            except (SyntaxError, ValueError):
                write(f"#unparsed\t{rel}\n")
                continue
            for kind, name, line, end, container in declarations(tree):
                write(f"{rel}\t{kind}\t{name}\t{line}\t{end}\t{container}\n")


main()
