package vorn.callers;

import com.sun.source.tree.ClassTree;
import com.sun.source.tree.CompilationUnitTree;
import com.sun.source.tree.ExpressionStatementTree;
import com.sun.source.tree.ExpressionTree;
import com.sun.source.tree.IdentifierTree;
import com.sun.source.tree.MemberReferenceTree;
import com.sun.source.tree.MemberSelectTree;
import com.sun.source.tree.MethodInvocationTree;
import com.sun.source.tree.MethodTree;
import com.sun.source.tree.NewClassTree;
import com.sun.source.tree.StatementTree;
import com.sun.source.tree.Tree;
import com.sun.source.util.JavacTask;
import com.sun.source.util.SourcePositions;
import com.sun.source.util.TaskEvent;
import com.sun.source.util.TaskListener;
import com.sun.source.util.TreePath;
import com.sun.source.util.TreePathScanner;
import com.sun.source.util.Trees;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import javax.lang.model.element.Element;
import javax.lang.model.element.ElementKind;
import javax.lang.model.element.ExecutableElement;
import javax.lang.model.element.TypeElement;
import javax.lang.model.type.TypeKind;
import javax.lang.model.util.Elements;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileObject;
import javax.tools.SimpleJavaFileObject;
import javax.tools.StandardJavaFileManager;
import javax.tools.ToolProvider;

/**
 * Every method, constructor and call site of a tree as javac resolves them: one analysis
 * ({@code JavacTask.analyze()}), then the compiler's trees are dropped and only this index kept.
 */
final class CallIndex {
  static final int KIND_MODULE = 2;
  static final int KIND_METHOD = 6;
  static final int KIND_CONSTRUCTOR = 9;

  /** A method, a constructor, or the top level of a file ("<module>"). */
  static final class Decl {
    int id;
    String name;
    String owner = "";  // the simple name of the declaring type
    String ownerKey = "";  // tells types of one simple name apart
    String detail = "";
    int kind;
    String uri;
    int[] range;  // start line, start character, end line, end character
    int[] selection;
    final List<int[]> callers = new ArrayList<>();  // caller id and the call's range
  }

  /** Reports the analysis's progress. */
  interface Progress {
    void report(String message);
  }

  final List<Decl> decls = new ArrayList<>();
  final Map<String, Integer> unresolvedByName = new HashMap<>();
  int unresolved;
  int files;
  int sites;

  static JavacTask newTask(SourceTree tree, Map<String, String> overlays, Path repository,
                           TaskListener listener) throws IOException {
    JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
    StandardJavaFileManager files =
        compiler.getStandardFileManager(null, null, StandardCharsets.UTF_8);
    List<JavaFileObject> units = new ArrayList<>();
    List<Path> plain = new ArrayList<>();
    for (Path source : tree.sources) {
      String overlay = overlays.isEmpty() ? null : overlays.get(realPath(source));
      if (overlay != null && !overlay.equals(readOrNull(source))) {
        units.add(new TextSource(source, overlay));
      } else {
        plain.add(source);
      }
    }
    for (JavaFileObject object : files.getJavaFileObjectsFromPaths(plain)) units.add(object);
    List<String> options = new ArrayList<>(List.of(
        "-proc:none", "-implicit:none", "-nowarn", "-Xlint:none", "-encoding", "UTF-8",
        "-XDshould-stop.at=ATTR", "-Xmaxerrs", "1", "--add-modules", "ALL-SYSTEM"));
    options.addAll(tree.patchOptions());
    List<Path> jars = tree.pomJars(repository);
    if (!jars.isEmpty()) {
      StringBuilder classPath = new StringBuilder();
      for (Path jar : jars) {
        if (classPath.length() > 0) classPath.append(java.io.File.pathSeparator);
        classPath.append(jar);
      }
      options.add("-classpath");
      options.add(classPath.toString());
    }
    JavacTask task = (JavacTask) compiler.getTask(null, files, diagnostic -> {}, options, null, units);
    if (listener != null) task.addTaskListener(listener);
    return task;
  }

  static CallIndex build(SourceTree tree, Map<String, String> overlays, Path repository,
                         Progress progress) throws IOException {
    int total = tree.sources.size();
    int[] counts = new int[2];
    TaskListener listener = new TaskListener() {
      long last = System.nanoTime();

      @Override
      public void started(TaskEvent e) {
        if (e.getKind() == TaskEvent.Kind.ANALYZE) counts[1]++;
        tick();
      }

      @Override
      public void finished(TaskEvent e) {
        if (e.getKind() == TaskEvent.Kind.PARSE) counts[0]++;
        tick();
      }

      private void tick() {
        long now = System.nanoTime();
        if (now - last < 1_000_000_000L) return;
        last = now;
        progress.report(counts[1] > 0 ? "resolving: " + counts[1] + " classes"
                                      : "parsing: " + Math.min(counts[0], total) + "/" + total + " files");
      }
    };
    JavacTask task = newTask(tree, overlays, repository, listener);
    List<CompilationUnitTree> units = new ArrayList<>();
    for (CompilationUnitTree unit : task.parse()) units.add(unit);
    task.analyze();
    progress.report("indexing " + units.size() + " files");
    CallIndex index = new CallIndex();
    index.files = units.size();
    Trees trees = Trees.instance(task);
    Elements elements = task.getElements();
    Map<Element, Decl> declared = new IdentityHashMap<>();
    List<FileText> texts = new ArrayList<>();
    for (CompilationUnitTree unit : units) {
      FileText text = new FileText(unit);
      texts.add(text);
      new Declarations(index, trees, elements, text, declared).scan(unit, null);
    }
    for (int i = 0; i < units.size(); i++) {
      new CallSites(index, trees, elements, texts.get(i), declared).scan(units.get(i), null);
    }
    return index;
  }

  static String realPath(Path path) {
    try {
      return path.toRealPath().toString();
    } catch (IOException e) {
      return path.toAbsolutePath().normalize().toString();
    }
  }

  private static String readOrNull(Path path) {
    try {
      return java.nio.file.Files.readString(path, StandardCharsets.UTF_8);
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /** A source whose text is an open document's rather than the file's. */
  private static final class TextSource extends SimpleJavaFileObject {
    private final String text;

    TextSource(Path path, String text) {
      super(path.toUri(), JavaFileObject.Kind.SOURCE);
      this.text = text;
    }

    @Override
    public CharSequence getCharContent(boolean ignoreEncodingErrors) {
      return text;
    }
  }

  /** A compilation unit's text, its line starts and its URI. */
  static final class FileText {
    final CompilationUnitTree unit;
    final String text;
    final int[] lineStarts;
    final String uri;
    Decl module;

    FileText(CompilationUnitTree unit) throws IOException {
      this.unit = unit;
      this.text = unit.getSourceFile().getCharContent(true).toString();
      List<Integer> starts = new ArrayList<>();
      starts.add(0);
      for (int i = 0; i < text.length(); i++) {
        char c = text.charAt(i);
        if (c == '\n' || (c == '\r' && (i + 1 >= text.length() || text.charAt(i + 1) != '\n'))) {
          starts.add(i + 1);
        }
      }
      lineStarts = starts.stream().mapToInt(Integer::intValue).toArray();
      uri = Lsp.fileUri(Path.of(unit.getSourceFile().toUri()).toString());
    }

    int line(long offset) {
      int lo = 0, hi = lineStarts.length - 1;
      while (lo < hi) {
        int mid = (lo + hi + 1) >>> 1;
        if (lineStarts[mid] <= offset) lo = mid; else hi = mid - 1;
      }
      return lo;
    }

    int[] position(long offset) {
      offset = Math.max(0, Math.min(offset, text.length()));
      int line = line(offset);
      return new int[] {line, (int) offset - lineStarts[line]};
    }

    int[] range(long start, long end) {
      int[] a = position(start), b = position(Math.max(start, end));
      return new int[] {a[0], a[1], b[0], b[1]};
    }

    /** Where `name` starts as a whole word at or after `from` and before `until`; -1 if not. */
    int wordAt(String name, long from, long until) {
      int at = (int) Math.max(0, from);
      int limit = (int) Math.min(text.length(), until < 0 ? text.length() : until);
      while (true) {
        at = text.indexOf(name, at);
        if (at < 0 || at >= limit) return -1;
        boolean before = at == 0 || !Character.isJavaIdentifierPart(text.charAt(at - 1));
        int after = at + name.length();
        boolean next = after >= text.length() || !Character.isJavaIdentifierPart(text.charAt(after));
        if (before && next) return at;
        at = after;
      }
    }
  }

  /** The file's "<module>" caller: its field initialisers and initialiser blocks. */
  Decl moduleOf(FileText file) {
    if (file.module == null) {
      Decl module = add("<module>", KIND_MODULE, file.uri, new int[] {0, 0, 0, 0}, new int[] {0, 0});
      file.module = module;
    }
    return file.module;
  }

  Decl add(String name, int kind, String uri, int[] range, int[] selection) {
    Decl decl = new Decl();
    decl.id = decls.size();
    decl.name = name;
    decl.kind = kind;
    decl.uri = uri;
    decl.range = range;
    decl.selection = selection;
    decls.add(decl);
    return decl;
  }

  static boolean isGenerated(Elements elements, Element element) {
    return element != null && elements.getOrigin(element) != Elements.Origin.EXPLICIT;
  }

  static boolean isAnonymous(Element type) {
    return type instanceof TypeElement && ((TypeElement) type).getNestingKind().name().equals("ANONYMOUS");
  }

  /** A pass over one file's tree, with what both passes read and write. */
  private abstract static class FilePass extends TreePathScanner<Void, Void> {
    final CallIndex index;
    final Trees trees;
    final Elements elements;
    final FileText file;
    final Map<Element, Decl> declared;
    final SourcePositions positions;

    FilePass(CallIndex index, Trees trees, Elements elements, FileText file,
             Map<Element, Decl> declared) {
      this.index = index;
      this.trees = trees;
      this.elements = elements;
      this.file = file;
      this.declared = declared;
      this.positions = trees.getSourcePositions();
    }
  }

  /** The first pass: every method and constructor, by the compiler's element. */
  private static final class Declarations extends FilePass {
    Declarations(CallIndex index, Trees trees, Elements elements, FileText file,
                 Map<Element, Decl> declared) {
      super(index, trees, elements, file, declared);
    }

    @Override
    public Void visitMethod(MethodTree node, Void unused) {
      Element element = trees.getElement(getCurrentPath());
      if (!(element instanceof ExecutableElement)) return super.visitMethod(node, unused);
      Element owner = element.getEnclosingElement();
      boolean constructor = element.getKind() == ElementKind.CONSTRUCTOR;
      String name = constructor ? owner.getSimpleName().toString() : node.getName().toString();
      if (constructor && isAnonymous(owner)) return super.visitMethod(node, unused);
      long start = positions.getStartPosition(file.unit, node);
      long end = positions.getEndPosition(file.unit, node);
      int at;
      if (isGenerated(elements, element)) {
        // An implicit constructor: it stands at its class's name.
        Tree type = getCurrentPath().getParentPath().getLeaf();
        long typeStart = positions.getStartPosition(file.unit, type);
        at = file.wordAt(name, typeStart, positions.getEndPosition(file.unit, type));
        if (at < 0) return null;
        start = at;
        end = at + name.length();
      } else {
        long bodyStart = node.getBody() == null ? end : positions.getStartPosition(file.unit, node.getBody());
        at = file.wordAt(name, start, bodyStart);
        if (at < 0) at = (int) start;
      }
      Decl decl = index.add(name, constructor ? KIND_CONSTRUCTOR : KIND_METHOD, file.uri,
                            file.range(start, end), file.position(at));
      decl.owner = owner.getSimpleName().toString();
      decl.ownerKey = owner.toString() + "@" + System.identityHashCode(owner);
      decl.detail = owner.toString();
      declared.put(element, decl);
      return super.visitMethod(node, unused);
    }
  }

  /** The second pass: every call site, under the method or constructor it lies in. */
  private static final class CallSites extends FilePass {
    private final Deque<Decl> callers = new ArrayDeque<>();

    CallSites(CallIndex index, Trees trees, Elements elements, FileText file,
              Map<Element, Decl> declared) {
      super(index, trees, elements, file, declared);
    }

    private Decl caller() {
      return callers.isEmpty() ? index.moduleOf(file) : callers.peek();
    }

    @Override
    public Void visitClass(ClassTree node, Void unused) {
      // The initialisers of a member or top-level type belong to "<module>"; those of a local
      // or anonymous type to the method around it.
      Element element = trees.getElement(getCurrentPath());
      boolean member = element == null || element.getEnclosingElement() == null
          || element.getEnclosingElement().getKind().isClass()
          || element.getEnclosingElement().getKind().isInterface()
          || element.getEnclosingElement().getKind() == ElementKind.PACKAGE;
      if (isAnonymous(element)) member = false;
      if (!member) return super.visitClass(node, unused);
      Deque<Decl> saved = new ArrayDeque<>(callers);
      callers.clear();
      super.visitClass(node, unused);
      callers.addAll(saved);
      return null;
    }

    @Override
    public Void visitMethod(MethodTree node, Void unused) {
      Element element = trees.getElement(getCurrentPath());
      if (isGenerated(elements, element)) return null;
      Decl decl = declared.get(element);
      if (decl == null) return super.visitMethod(node, unused);
      callers.push(decl);
      super.visitMethod(node, unused);
      callers.pop();
      return null;
    }

    @Override
    public Void visitMethodInvocation(MethodInvocationTree node, Void unused) {
      ExpressionTree select = node.getMethodSelect();
      String name;
      long nameStart;
      if (select instanceof MemberSelectTree) {
        name = ((MemberSelectTree) select).getIdentifier().toString();
        nameStart = positions.getEndPosition(file.unit, select) - name.length();
      } else if (select instanceof IdentifierTree) {
        name = ((IdentifierTree) select).getName().toString();
        nameStart = positions.getStartPosition(file.unit, select);
        if ((name.equals("super") || name.equals("this")) && !file.text.startsWith(name, (int) nameStart)) {
          return super.visitMethodInvocation(node, unused);  // an implicit super()
        }
      } else {
        return super.visitMethodInvocation(node, unused);
      }
      record(trees.getElement(getCurrentPath()), name, nameStart, name.length());
      return super.visitMethodInvocation(node, unused);
    }

    @Override
    public Void visitNewClass(NewClassTree node, Void unused) {
      Tree type = node.getIdentifier();
      long start = positions.getStartPosition(file.unit, type);
      long end = positions.getEndPosition(file.unit, type);
      String name = simpleName(type);
      Element element = trees.getElement(getCurrentPath());
      if (node.getClassBody() != null && element != null && isAnonymous(element.getEnclosingElement())) {
        element = superConstructor(node.getClassBody());
        if (element == null) {
          return super.visitNewClass(node, unused);  // an interface's anonymous implementation
        }
      }
      record(element, name, start, (int) Math.max(0, end - start));
      return super.visitNewClass(node, unused);
    }

    @Override
    public Void visitMemberReference(MemberReferenceTree node, Void unused) {
      String name = node.getName().toString();
      long end = positions.getEndPosition(file.unit, node);
      Element element = trees.getElement(getCurrentPath());
      if (name.equals("<init>")) name = "new";
      record(element, element != null && element.getKind() == ElementKind.CONSTRUCTOR
                 ? element.getEnclosingElement().getSimpleName().toString() : name,
             end - name.length(), name.length());
      return super.visitMemberReference(node, unused);
    }

    /** The constructor that an anonymous class's implicit constructor calls. */
    private Element superConstructor(ClassTree body) {
      TreePath bodyPath = new TreePath(getCurrentPath(), body);
      for (Tree member : body.getMembers()) {
        if (!(member instanceof MethodTree)) continue;
        MethodTree method = (MethodTree) member;
        if (!method.getName().contentEquals("<init>") || method.getBody() == null) continue;
        TreePath methodPath = new TreePath(bodyPath, method);
        TreePath blockPath = new TreePath(methodPath, method.getBody());
        for (StatementTree statement : method.getBody().getStatements()) {
          if (!(statement instanceof ExpressionStatementTree)) continue;
          ExpressionTree call = ((ExpressionStatementTree) statement).getExpression();
          if (!(call instanceof MethodInvocationTree)) continue;
          TreePath callPath = new TreePath(new TreePath(blockPath, statement), call);
          Element constructor = trees.getElement(callPath);
          if (constructor != null && constructor.getKind() == ElementKind.CONSTRUCTOR
              && constructor.getEnclosingElement().getKind() != ElementKind.INTERFACE
              && !constructor.getEnclosingElement().toString().equals("java.lang.Object")) {
            return constructor;
          }
          return null;
        }
      }
      return null;
    }

    private void record(Element element, String name, long start, int length) {
      index.sites++;
      if (!(element instanceof ExecutableElement) || isErroneous(element)) {
        index.unresolved++;
        index.unresolvedByName.merge(name, 1, Integer::sum);
        return;
      }
      Decl callee = declared.get(element);
      if (callee == null) return;  // outside the tree
      int[] range = file.range(start, start + length);
      callee.callers.add(new int[] {caller().id, range[0], range[1], range[2], range[3]});
    }

    private static boolean isErroneous(Element element) {
      Element owner = element.getEnclosingElement();
      return owner == null || owner.asType().getKind() == TypeKind.ERROR;
    }

    private static String simpleName(Tree type) {
      while (true) {
        if (type instanceof IdentifierTree) return ((IdentifierTree) type).getName().toString();
        if (type instanceof MemberSelectTree) return ((MemberSelectTree) type).getIdentifier().toString();
        if (type instanceof com.sun.source.tree.ParameterizedTypeTree) {
          type = ((com.sun.source.tree.ParameterizedTypeTree) type).getType();
          continue;
        }
        if (type instanceof com.sun.source.tree.AnnotatedTypeTree) {
          type = ((com.sun.source.tree.AnnotatedTypeTree) type).getUnderlyingType();
          continue;
        }
        return type.toString();
      }
    }
  }
}
