package vorn.callers;

import java.io.BufferedInputStream;
import java.io.FileOutputStream;
import java.io.FileDescriptor;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * A language server for Java callers over stdio: javac resolves every call of the tree below
 * the working directory (or the "rootUri"), and the answers are call-hierarchy items. The
 * analysis runs at the first question and again when the tree or an open document changes.
 */
public final class Main {
  /** Source bytes the analysis takes per byte of heap, at most (javac needs ~20 per byte). */
  static final long HEAP_PER_SOURCE_BYTE = 24;
  static final int MAX_SYMBOLS = 500;

  private final Lsp lsp;
  private Path root = Path.of("").toAbsolutePath();
  private final Map<String, String> overlays = new HashMap<>();  // real path -> text
  private boolean dirty = true;
  private CallIndex index;
  private Map<String, String> indexedStamps;
  private int generation;
  private int progressTokens;

  private Main(Lsp lsp) {
    this.lsp = lsp;
  }

  public static void main(String[] args) throws IOException {
    // Standard output is the protocol's; anything else printed goes to standard error.
    PrintStream protocol = new PrintStream(new FileOutputStream(FileDescriptor.out), false);
    System.setOut(System.err);
    Main server = new Main(new Lsp(new BufferedInputStream(System.in), protocol));
    server.run();
  }

  private void run() throws IOException {
    while (true) {
      String body = lsp.read();
      if (body == null) return;
      Object message;
      try {
        message = Json.parse(body);
      } catch (RuntimeException e) {
        continue;
      }
      if (!(message instanceof Map)) continue;
      @SuppressWarnings("unchecked")
      Map<String, Object> m = (Map<String, Object>) message;
      Object method = m.get("method");
      if (!(method instanceof String)) continue;  // an answer to one of ours
      Object id = m.get("id");
      Object params = m.get("params");
      try {
        Object result = handle((String) method, params instanceof Map ? asMap(params) : Map.of());
        if (id != null) lsp.write(Json.object("id", id, "jsonrpc", "2.0", "result", result));
        if (method.equals("exit")) System.exit(0);
      } catch (Failure f) {
        if (id != null) {
          lsp.write(Json.object("error", Json.object("code", f.code, "message", f.getMessage()),
                                "id", id, "jsonrpc", "2.0"));
        }
      } catch (OutOfMemoryError e) {
        index = null;
        dirty = true;
        if (id != null) {
          lsp.write(Json.object("error", Json.object("code", -32603L, "message", outOfMemory()),
                                "id", id, "jsonrpc", "2.0"));
        }
      }
    }
  }

  /** A request's failure, answered as an error. */
  static final class Failure extends Exception {
    private static final long serialVersionUID = 1L;
    final long code;

    Failure(long code, String message) {
      super(message);
      this.code = code;
    }
  }

  @SuppressWarnings("unchecked")
  private static Map<String, Object> asMap(Object value) {
    return value instanceof Map ? (Map<String, Object>) value : Map.of();
  }

  private static long heapMiB() {
    return Runtime.getRuntime().maxMemory() >> 20;
  }

  private static String outOfMemory() {
    return "the Java tree is too big for the analysis: it ran out of its " + heapMiB() + " MiB heap";
  }

  private Object handle(String method, Map<String, Object> params) throws Failure, IOException {
    switch (method) {
      case "initialize": {
        Object rootUri = params.get("rootUri");
        if (rootUri instanceof String) root = Path.of(Lsp.uriPath((String) rootUri));
        return Json.object(
            "capabilities", Json.object("callHierarchyProvider", true, "textDocumentSync", 1L,
                                        "workspaceSymbolProvider", true),
            "serverInfo", Json.object("name", "vorn-java-callers"));
      }
      case "textDocument/didOpen": {
        Map<String, Object> document = asMap(params.get("textDocument"));
        setOverlay(document.get("uri"), document.get("text"));
        return null;
      }
      case "textDocument/didChange": {
        Object changes = params.get("contentChanges");
        if (changes instanceof List && !((List<?>) changes).isEmpty()) {
          List<?> list = (List<?>) changes;
          setOverlay(asMap(params.get("textDocument")).get("uri"), asMap(list.get(list.size() - 1)).get("text"));
        }
        return null;
      }
      case "textDocument/didClose":
        setOverlay(asMap(params.get("textDocument")).get("uri"), null);
        return null;
      case "workspace/symbol":
        ensureIndex(true);
        return symbols(params.get("query") instanceof String ? (String) params.get("query") : "");
      case "textDocument/prepareCallHierarchy":
        ensureIndex(false);
        return prepare(params);
      case "callHierarchy/incomingCalls":
        ensureIndex(false);
        return incoming(asMap(params.get("item")));
      case "shutdown":
        index = null;
        return null;
      case "initialized":
      case "exit":
      case "$/cancelRequest":
      case "$/setTrace":
        return null;
      default:
        throw new Failure(-32601, "unhandled method " + method);
    }
  }

  /** Keeps an open document's text when it differs from the file's; `text` null closes it. */
  private void setOverlay(Object uri, Object text) {
    if (!(uri instanceof String)) return;
    String path = CallIndex.realPath(Path.of(Lsp.uriPath((String) uri)));
    String disk;
    try {
      disk = Files.readString(Path.of(path), StandardCharsets.UTF_8);
    } catch (IOException | RuntimeException e) {
      disk = null;
    }
    String before = overlays.get(path);
    if (text instanceof String && !text.equals(disk)) {
      overlays.put(path, (String) text);
    } else {
      overlays.remove(path);
    }
    if (!java.util.Objects.equals(before, overlays.get(path))) dirty = true;
  }

  private void ensureIndex(boolean checkTree) throws Failure, IOException {
    SourceTree tree = null;
    if (index != null && !dirty && checkTree) {
      tree = SourceTree.walk(root);
      if (tree.stamps.equals(indexedStamps)) return;
    }
    if (index != null && !dirty && !checkTree) return;
    if (tree == null) tree = SourceTree.walk(root);
    long heap = Runtime.getRuntime().maxMemory();
    if (tree.sourceBytes * HEAP_PER_SOURCE_BYTE > heap) {
      throw new Failure(-32603, String.format(Locale.ROOT,
          "the Java tree is too big for the analysis: %d .java files, %d MiB of source; "
              + "its %d MiB heap holds at most %d MiB",
          tree.sources.size(), tree.sourceBytes >> 20, heap >> 20, (heap / HEAP_PER_SOURCE_BYTE) >> 20));
    }
    index = null;  // the old index goes before the new analysis needs the room
    String token = "vorn-java-analysis-" + (++progressTokens);
    lsp.write(Json.object("id", token, "jsonrpc", "2.0", "method", "window/workDoneProgress/create",
                          "params", Json.object("token", token)));
    progress(token, Json.object("kind", "begin", "title", "Analysing Java sources",
                                "message", tree.sources.size() + " files"));
    try {
      Path repository = Path.of(System.getProperty("user.home"), ".m2", "repository");
      index = CallIndex.build(tree, overlays, repository, message -> {
        try {
          progress(token, Json.object("kind", "report", "message", message));
        } catch (IOException e) {
          throw new java.io.UncheckedIOException(e);
        }
      });
    } catch (OutOfMemoryError e) {
      index = null;
      System.gc();
      throw new Failure(-32603, outOfMemory());
    } finally {
      progress(token, index == null ? Json.object("kind", "end")
          : Json.object("kind", "end", "message", index.files + " files, " + index.sites
                        + " call sites, " + index.unresolved + " unresolved"));
    }
    indexedStamps = tree.stamps;
    dirty = false;
    generation++;
  }

  private void progress(String token, Map<String, Object> value) throws IOException {
    lsp.write(Json.object("jsonrpc", "2.0", "method", "$/progress",
                          "params", Json.object("token", token, "value", value)));
  }

  private static int score(String name, String query) {
    String n = name.toLowerCase(Locale.ROOT), q = query.toLowerCase(Locale.ROOT);
    if (n.equals(q)) return 3;
    if (n.startsWith(q)) return 2;
    return n.contains(q) ? 1 : 0;
  }

  /** The methods and constructors that fit `query`, best first; "Type.name" names a type's. */
  private Object symbols(String query) {
    query = query.trim();
    String owner = null, name = query;
    int dot = query.lastIndexOf('.');
    if (dot > 0 && dot < query.length() - 1) {
      owner = query.substring(0, dot);
      name = query.substring(dot + 1);
    }
    String ownerSuffix = owner == null ? null : "." + owner.toLowerCase(Locale.ROOT);
    List<CallIndex.Decl> found = new ArrayList<>();
    for (CallIndex.Decl decl : index.decls) {
      if (decl.kind == CallIndex.KIND_MODULE) continue;
      // "Type.name" or a qualified "pkg.Outer.Type.name": the type's name, or its end.
      if (owner != null && !decl.detail.equalsIgnoreCase(owner)
          && !decl.detail.toLowerCase(Locale.ROOT).endsWith(ownerSuffix)) {
        continue;
      }
      if (query.isEmpty() || score(decl.name, name) > 0) found.add(decl);
    }
    final String wanted = name;
    found.sort(Comparator.<CallIndex.Decl>comparingInt(d -> -score(d.name, wanted))
                   .thenComparingInt(d -> d.name.length()));
    List<Object> symbols = new ArrayList<>();
    for (CallIndex.Decl decl : found.subList(0, Math.min(found.size(), MAX_SYMBOLS))) {
      symbols.add(Json.object(
          "containerName", decl.owner, "kind", (long) decl.kind,
          "location", Json.object("range", range(decl.selection[0], decl.selection[1], decl.selection[0],
                                                 decl.selection[1] + decl.name.length()),
                                  "uri", decl.uri),
          "name", owner != null ? owner + "." + decl.name : decl.name));
    }
    return symbols;
  }

  private static Map<String, Object> position(long line, long character) {
    return Json.object("character", character, "line", line);
  }

  private static Map<String, Object> range(long sl, long sc, long el, long ec) {
    return Json.object("end", position(el, ec), "start", position(sl, sc));
  }

  private Map<String, Object> item(CallIndex.Decl decl) {
    int[] r = decl.range;
    int[] s = decl.selection;
    int nameLength = decl.kind == CallIndex.KIND_MODULE ? 0 : decl.name.length();
    return Json.object(
        "data", Json.object("generation", (long) generation, "id", (long) decl.id,
                            "unresolved", (long) index.unresolvedByName.getOrDefault(decl.name, 0)),
        "detail", decl.detail, "kind", (long) decl.kind, "name", decl.name,
        "range", range(r[0], r[1], r[2], r[3]),
        "selectionRange", range(s[0], s[1], s[0], s[1] + nameLength), "uri", decl.uri);
  }

  private static long number(Object value, long fallback) {
    return value instanceof Long ? (Long) value : fallback;
  }

  private boolean sameDocument(String a, String b) {
    if (a.equals(b)) return true;
    return CallIndex.realPath(Path.of(Lsp.uriPath(a))).equals(CallIndex.realPath(Path.of(Lsp.uriPath(b))));
  }

  /** Every method of the name at the position in the type that declares it (its overloads). */
  private Object prepare(Map<String, Object> params) {
    Object uri = asMap(params.get("textDocument")).get("uri");
    Map<String, Object> at = asMap(params.get("position"));
    long line = number(at.get("line"), -1), character = number(at.get("character"), -1);
    if (!(uri instanceof String)) return List.of();
    CallIndex.Decl best = null;
    for (CallIndex.Decl decl : index.decls) {
      if (decl.kind == CallIndex.KIND_MODULE || !sameDocument(decl.uri, (String) uri)) continue;
      int[] s = decl.selection;
      if (s[0] == line && s[1] <= character && character <= s[1] + decl.name.length()) {
        best = decl;
        break;
      }
      int[] r = decl.range;
      boolean inside = (r[0] < line || (r[0] == line && r[1] <= character))
          && (line < r[2] || (line == r[2] && character <= r[3]));
      if (inside && (best == null || r[0] > best.range[0] || (r[0] == best.range[0] && r[1] >= best.range[1]))) {
        best = decl;
      }
    }
    if (best == null) return List.of();
    List<Object> items = new ArrayList<>();
    for (CallIndex.Decl decl : index.decls) {
      if (decl.kind != CallIndex.KIND_MODULE && decl.name.equals(best.name) && decl.ownerKey.equals(best.ownerKey)) {
        items.add(item(decl));
      }
    }
    return items;
  }

  /** The decl an item names: by its id while the analysis that gave it stands. */
  private CallIndex.Decl declOf(Map<String, Object> item) {
    Map<String, Object> data = asMap(item.get("data"));
    long id = number(data.get("id"), -1);
    if (number(data.get("generation"), -1) == generation && id >= 0 && id < index.decls.size()) {
      return index.decls.get((int) id);
    }
    Object uri = item.get("uri"), name = item.get("name");
    Map<String, Object> start = asMap(asMap(item.get("selectionRange")).get("start"));
    for (CallIndex.Decl decl : index.decls) {
      if (decl.name.equals(name) && uri instanceof String && sameDocument(decl.uri, (String) uri)
          && decl.selection[0] == number(start.get("line"), -1)
          && decl.selection[1] == number(start.get("character"), -1)) {
        return decl;
      }
    }
    return null;
  }

  private Object incoming(Map<String, Object> item) {
    CallIndex.Decl callee = declOf(item);
    if (callee == null) return List.of();
    Map<Integer, List<Object>> byCaller = new LinkedHashMap<>();
    for (int[] call : callee.callers) {
      byCaller.computeIfAbsent(call[0], k -> new ArrayList<>())
          .add(range(call[1], call[2], call[3], call[4]));
    }
    List<Object> calls = new ArrayList<>();
    for (Map.Entry<Integer, List<Object>> entry : byCaller.entrySet()) {
      calls.add(Json.object("from", item(index.decls.get(entry.getKey())), "fromRanges", entry.getValue()));
    }
    return calls;
  }
}
