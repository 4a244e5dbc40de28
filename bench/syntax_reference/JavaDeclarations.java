// The declarations javac's parser finds, in the syntax map's terms, for bench/syntax_bench.sh:
//   java JavaDeclarations.java ROOT FILE_LIST > declarations.tsv
// FILE_LIST holds one path relative to ROOT per line. Prints one line per declaration,
// tab-separated: path kind name line end_line container; a file javac cannot parse prints
// "#unparsed path".
import com.sun.source.tree.ClassTree;
import com.sun.source.tree.CompilationUnitTree;
import com.sun.source.tree.LineMap;
import com.sun.source.tree.MethodTree;
import com.sun.source.tree.Tree;
import com.sun.source.util.JavacTask;
import com.sun.source.util.SourcePositions;
import com.sun.source.util.TreeScanner;
import com.sun.source.util.Trees;
import java.io.BufferedWriter;
import java.io.OutputStreamWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import javax.tools.Diagnostic;
import javax.tools.DiagnosticCollector;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileObject;
import javax.tools.StandardJavaFileManager;
import javax.tools.ToolProvider;

public class JavaDeclarations {
  static final int BATCH = 400;

  public static void main(String[] args) throws Exception {
    Path root = Path.of(args[0]).toAbsolutePath().normalize();
    List<String> relative = Files.readAllLines(Path.of(args[1]), StandardCharsets.UTF_8);
    JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
    BufferedWriter out =
        new BufferedWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8), 1 << 20);
    try (StandardJavaFileManager fm = compiler.getStandardFileManager(null, null, StandardCharsets.UTF_8)) {
      for (int from = 0; from < relative.size(); from += BATCH) {
        List<String> batch = relative.subList(from, Math.min(relative.size(), from + BATCH));
        List<Path> paths = new ArrayList<>();
        for (String r : batch) paths.add(root.resolve(r));
        DiagnosticCollector<JavaFileObject> diagnostics = new DiagnosticCollector<>();
        JavacTask task = (JavacTask) compiler.getTask(null, fm, diagnostics,
            List.of("-proc:none", "--release", "17"), null, fm.getJavaFileObjectsFromPaths(paths));
        Iterable<? extends CompilationUnitTree> units = task.parse();
        java.util.Set<String> failed = new java.util.HashSet<>();
        for (Diagnostic<? extends JavaFileObject> d : diagnostics.getDiagnostics()) {
          if (d.getKind() == Diagnostic.Kind.ERROR && d.getSource() != null) {
            failed.add(Path.of(d.getSource().toUri()).toString());
          }
        }
        SourcePositions positions = Trees.instance(task).getSourcePositions();
        int i = 0;
        for (CompilationUnitTree unit : units) {
          String rel = root.relativize(Path.of(unit.getSourceFile().toUri())).toString();
          if (failed.contains(Path.of(unit.getSourceFile().toUri()).toString())) {
            out.write("#unparsed\t" + rel + "\n");
            continue;
          }
          String text = unit.getSourceFile().getCharContent(true).toString();
          new Scanner(unit, positions, text, rel, out).scan(unit, null);
          ++i;
        }
      }
    }
    out.flush();
  }

  static final class Scanner extends TreeScanner<Void, Void> {
    final CompilationUnitTree unit;
    final SourcePositions positions;
    final String text;
    final String path;
    final BufferedWriter out;
    final LineMap lines;
    final Deque<String> containers = new ArrayDeque<>();
    String className = "";

    Scanner(CompilationUnitTree unit, SourcePositions positions, String text, String path,
            BufferedWriter out) {
      this.unit = unit;
      this.positions = positions;
      this.text = text;
      this.path = path;
      this.out = out;
      this.lines = unit.getLineMap();
    }

    // Where `name` occurs as a whole word at or after `from`.
    long nameAt(String name, long from) {
      int at = (int) Math.max(0, from);
      for (;;) {
        int found = text.indexOf(name, at);
        if (found < 0) return from;
        boolean before = found > 0 && Character.isJavaIdentifierPart(text.charAt(found - 1));
        int end = found + name.length();
        boolean after = end < text.length() && Character.isJavaIdentifierPart(text.charAt(end));
        if (!before && !after) return found;
        at = found + 1;
      }
    }

    long after(Tree tree, long fallback) {
      if (tree == null) return fallback;
      long end = positions.getEndPosition(unit, tree);
      return end < 0 ? fallback : end;
    }

    void emit(String kind, String name, long nameAt, Tree tree) {
      long end = positions.getEndPosition(unit, tree);
      String container = String.join(".", containers);
      try {
        out.write(path + "\t" + kind + "\t" + name + "\t" + lines.getLineNumber(nameAt) + "\t"
            + lines.getLineNumber(Math.max(nameAt, end - 1)) + "\t" + container + "\n");
      } catch (java.io.IOException e) {
        throw new java.io.UncheckedIOException(e);
      }
    }

    @Override
    public Void visitClass(ClassTree tree, Void unused) {
      String name = tree.getSimpleName().toString();
      if (name.isEmpty()) return super.visitClass(tree, null);  // anonymous: adds nothing
      String kind = switch (tree.getKind()) {
        case INTERFACE -> "interface";
        case ENUM -> "enum";
        case RECORD -> "record";
        case ANNOTATION_TYPE -> "annotation";
        default -> "class";
      };
      long start = positions.getStartPosition(unit, tree);
      emit(kind, name, nameAt(name, after(tree.getModifiers(), start)), tree);
      String outer = className;
      containers.addLast(name);
      className = name;
      super.visitClass(tree, null);
      containers.removeLast();
      className = outer;
      return null;
    }

    @Override
    public Void visitMethod(MethodTree tree, Void unused) {
      long start = positions.getStartPosition(unit, tree);
      long from = after(tree.getModifiers(), start);
      if (!tree.getTypeParameters().isEmpty()) {
        from = after(tree.getTypeParameters().get(tree.getTypeParameters().size() - 1), from);
      }
      from = after(tree.getReturnType(), from);
      String name = tree.getName().toString();
      if (name.equals("<init>")) {
        emit("constructor", className, nameAt(className, from), tree);
      } else {
        emit("method", name, nameAt(name, from), tree);
      }
      return super.visitMethod(tree, null);
    }
  }
}
