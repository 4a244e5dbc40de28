import com.sun.source.tree.ClassTree;
import com.sun.source.tree.CompilationUnitTree;
import com.sun.source.tree.IdentifierTree;
import com.sun.source.tree.LambdaExpressionTree;
import com.sun.source.tree.MemberReferenceTree;
import com.sun.source.tree.MemberSelectTree;
import com.sun.source.tree.MethodInvocationTree;
import com.sun.source.tree.MethodTree;
import com.sun.source.tree.NewClassTree;
import com.sun.source.tree.Tree;
import com.sun.source.util.JavacTask;
import com.sun.source.util.SourcePositions;
import com.sun.source.util.TreePath;
import com.sun.source.util.TreePathScanner;
import com.sun.source.util.Trees;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import javax.lang.model.element.Element;
import javax.lang.model.element.ElementKind;
import javax.lang.model.element.ExecutableElement;
import javax.lang.model.element.NestingKind;
import javax.lang.model.element.TypeElement;
import javax.lang.model.util.Elements;
import javax.tools.JavaCompiler;
import javax.tools.StandardJavaFileManager;
import javax.tools.ToolProvider;

/**
 * The reference of the Java callers benchmark: javac resolves every call of a tree, and each
 * call site of a method or constructor declared in the tree is printed as one line
 * "owner<TAB>owner's simple name<TAB>callee<TAB>file<TAB>line<TAB>caller", where the caller is
 * the nearest enclosing method or constructor written in the source (a constructor by its
 * class's name) and "<module>" outside any. Implicit calls (a default constructor's super())
 * are not sites. Usage: CallSites ROOT [--patch-module M=DIR] > sites.tsv
 */
public final class CallSites {
  public static void main(String[] args) throws IOException {
    Path root = Path.of(args[0]).toRealPath();
    List<File> files = new ArrayList<>();
    try (Stream<Path> walk = Files.walk(root)) {
      walk.filter(p -> p.toString().endsWith(".java") && !p.endsWith("module-info.java"))
          .forEach(p -> files.add(p.toFile()));
    }
    List<String> options = new ArrayList<>(List.of("-proc:none", "-nowarn", "-XDshould-stop.at=ATTR",
                                                   "--add-modules", "ALL-SYSTEM"));
    for (int i = 1; i < args.length; i++) options.add(args[i]);
    JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
    StandardJavaFileManager manager = compiler.getStandardFileManager(null, null, StandardCharsets.UTF_8);
    JavacTask task = (JavacTask) compiler.getTask(null, manager, d -> {}, options, null,
                                                  manager.getJavaFileObjectsFromFiles(files));
    Iterable<? extends CompilationUnitTree> units = task.parse();
    task.analyze();
    Trees trees = Trees.instance(task);
    Elements elements = task.getElements();
    PrintWriter out = new PrintWriter(System.out, false, StandardCharsets.UTF_8);
    for (CompilationUnitTree unit : units) {
      String text = unit.getSourceFile().getCharContent(true).toString();
      String file = root.relativize(Path.of(unit.getSourceFile().toUri())).toString();
      new TreePathScanner<Void, Void>() {
        final SourcePositions positions = trees.getSourcePositions();

        String caller() {
          for (TreePath p = getCurrentPath(); p != null; p = p.getParentPath()) {
            Tree leaf = p.getLeaf();
            if (leaf instanceof MethodTree) {
              Element m = trees.getElement(p);
              if (m == null) continue;
              return m.getKind() == ElementKind.CONSTRUCTOR
                  ? m.getEnclosingElement().getSimpleName().toString()
                  : m.getSimpleName().toString();
            }
            if (leaf instanceof ClassTree) {
              Element c = trees.getElement(p);
              if (c instanceof TypeElement) {
                NestingKind nesting = ((TypeElement) c).getNestingKind();
                if (nesting == NestingKind.TOP_LEVEL || nesting == NestingKind.MEMBER) return "<module>";
              }
            }
          }
          return "<module>";
        }

        int line(long offset) {
          int line = 1;
          for (int i = 0; i < offset && i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\n' || (c == '\r' && (i + 1 >= text.length() || text.charAt(i + 1) != '\n'))) line++;
          }
          return line;
        }

        void site(Element callee, long at) {
          if (!(callee instanceof ExecutableElement) || trees.getPath(callee) == null) return;
          if (elements.getOrigin(callee) != Elements.Origin.EXPLICIT && callee.getKind() != ElementKind.CONSTRUCTOR) return;
          TypeElement owner = (TypeElement) callee.getEnclosingElement();
          if (owner.getNestingKind() == NestingKind.ANONYMOUS) return;
          String name = callee.getKind() == ElementKind.CONSTRUCTOR ? owner.getSimpleName().toString()
                                                                     : callee.getSimpleName().toString();
          out.println(owner.getQualifiedName() + "\t" + owner.getSimpleName() + "\t" + name + "\t" + file
                      + "\t" + line(at) + "\t" + caller());
        }

        @Override
        public Void visitMethod(MethodTree node, Void v) {
          Element m = trees.getElement(getCurrentPath());
          if (m != null && elements.getOrigin(m) != Elements.Origin.EXPLICIT) return null;
          return super.visitMethod(node, v);
        }

        @Override
        public Void visitMethodInvocation(MethodInvocationTree node, Void v) {
          Tree select = node.getMethodSelect();
          long at = select instanceof MemberSelectTree
              ? positions.getEndPosition(unit, select) - ((MemberSelectTree) select).getIdentifier().length()
              : positions.getStartPosition(unit, select);
          boolean implicit = select instanceof IdentifierTree
              && ((IdentifierTree) select).getName().contentEquals("super")
              && !text.startsWith("super", (int) at);
          if (!implicit) site(trees.getElement(getCurrentPath()), at);
          return super.visitMethodInvocation(node, v);
        }

        @Override
        public Void visitNewClass(NewClassTree node, Void v) {
          Element constructor = trees.getElement(getCurrentPath());
          if (node.getClassBody() != null && constructor != null) {
            // An anonymous class: the constructor of the class it extends, when that is one.
            TypeElement anonymous = (TypeElement) constructor.getEnclosingElement();
            Element superclass = task.getTypes().asElement(anonymous.getSuperclass());
            constructor = null;
            if (superclass instanceof TypeElement && node.getIdentifier() != null
                && ((TypeElement) superclass).getKind() == ElementKind.CLASS
                && !((TypeElement) superclass).getQualifiedName().contentEquals("java.lang.Object")) {
              List<ExecutableElement> candidates = new ArrayList<>();
              for (Element e : superclass.getEnclosedElements()) {
                if (e.getKind() == ElementKind.CONSTRUCTOR
                    && ((ExecutableElement) e).getParameters().size() == node.getArguments().size()) {
                  candidates.add((ExecutableElement) e);
                }
              }
              if (candidates.size() == 1) constructor = candidates.get(0);
            }
          }
          site(constructor, positions.getStartPosition(unit, node.getIdentifier()));
          return super.visitNewClass(node, v);
        }

        @Override
        public Void visitMemberReference(MemberReferenceTree node, Void v) {
          String name = node.getName().contentEquals("<init>") ? "new" : node.getName().toString();
          site(trees.getElement(getCurrentPath()), positions.getEndPosition(unit, node) - name.length());
          return super.visitMemberReference(node, v);
        }

        @Override
        public Void visitLambdaExpression(LambdaExpressionTree node, Void v) {
          return super.visitLambdaExpression(node, v);
        }
      }.scan(unit, null);
    }
    out.flush();
  }
}
