package vorn.callers;

import java.io.IOException;
import java.lang.module.ModuleFinder;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileVisitResult;
import java.nio.file.FileVisitOption;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** What a root holds for the compiler: its sources, the jars its poms name, its modules. */
final class SourceTree {
  final List<Path> sources = new ArrayList<>();
  final List<Path> poms = new ArrayList<>();
  final List<Path> moduleInfos = new ArrayList<>();
  /** Size and modification time of every source and pom, by path: tells a changed tree. */
  final Map<String, String> stamps = new TreeMap<>();
  long sourceBytes;

  static SourceTree walk(Path root) throws IOException {
    SourceTree tree = new SourceTree();
    Files.walkFileTree(root, EnumSet.of(FileVisitOption.FOLLOW_LINKS), Integer.MAX_VALUE,
        new SimpleFileVisitor<Path>() {
          @Override
          public FileVisitResult preVisitDirectory(Path dir, BasicFileAttributes attrs) {
            String name = dir.getFileName() == null ? "" : dir.getFileName().toString();
            if (!dir.equals(root) && (name.startsWith(".") || name.equals("node_modules"))) {
              return FileVisitResult.SKIP_SUBTREE;
            }
            return FileVisitResult.CONTINUE;
          }

          @Override
          public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) {
            if (!attrs.isRegularFile()) return FileVisitResult.CONTINUE;
            String name = file.getFileName().toString();
            boolean source = name.endsWith(".java");
            if (name.equals("module-info.java")) {
              tree.moduleInfos.add(file);
            } else if (source) {
              tree.sources.add(file);
              tree.sourceBytes += attrs.size();
            } else if (name.equals("pom.xml")) {
              tree.poms.add(file);
            } else {
              return FileVisitResult.CONTINUE;
            }
            tree.stamps.put(file.toString(), attrs.size() + ":" + attrs.lastModifiedTime().toMillis());
            return FileVisitResult.CONTINUE;
          }

          @Override
          public FileVisitResult visitFileFailed(Path file, IOException e) {
            return FileVisitResult.CONTINUE;
          }
        });
    return tree;
  }

  private static final Pattern MODULE_NAME =
      Pattern.compile("(?m)^\\s*(?:open\\s+)?module\\s+([A-Za-z0-9_.]+)");

  /**
   * "--patch-module" options for the folders whose module-info.java declares a module the
   * JDK has: their sources are compiled as that module, as the JDK itself is. Other modules'
   * sources are compiled on the class path.
   */
  List<String> patchOptions() {
    List<String> options = new ArrayList<>();
    ModuleFinder system = ModuleFinder.ofSystem();
    for (Path info : moduleInfos) {
      String text;
      try {
        text = Files.readString(info, StandardCharsets.UTF_8);
      } catch (IOException e) {
        continue;
      }
      Matcher m = MODULE_NAME.matcher(text.replaceAll("(?s)/\\*.*?\\*/|//[^\n]*", ""));
      if (m.find() && system.find(m.group(1)).isPresent()) {
        options.add("--patch-module");
        options.add(m.group(1) + "=" + info.getParent());
      }
    }
    return options;
  }

  private static final Pattern DEPENDENCY = Pattern.compile("(?s)<dependency>(.*?)</dependency>");
  private static final Pattern PROPERTY = Pattern.compile("(?s)<properties>(.*?)</properties>");

  private static String element(String xml, String name) {
    Matcher m = Pattern.compile("<" + name + ">\\s*([^<]*?)\\s*</" + name + ">").matcher(xml);
    return m.find() ? m.group(1) : null;
  }

  /**
   * The jars of the local Maven repository (`repository`) that the poms name, when present:
   * the version given (properties of the same pom filled in), else the highest one there.
   */
  List<Path> pomJars(Path repository) {
    Set<Path> jars = new LinkedHashSet<>();
    for (Path pom : poms) {
      String xml;
      try {
        xml = Files.readString(pom, StandardCharsets.UTF_8).replaceAll("(?s)<!--.*?-->", "");
      } catch (IOException e) {
        continue;
      }
      Map<String, String> properties = new TreeMap<>();
      Matcher p = PROPERTY.matcher(xml);
      if (p.find()) {
        Matcher entry = Pattern.compile("<([A-Za-z0-9_.-]+)>\\s*([^<]*?)\\s*</\\1>").matcher(p.group(1));
        while (entry.find()) properties.put(entry.group(1), entry.group(2));
      }
      Matcher d = DEPENDENCY.matcher(xml);
      while (d.find()) {
        String group = element(d.group(1), "groupId");
        String artifact = element(d.group(1), "artifactId");
        String version = element(d.group(1), "version");
        if (group == null || artifact == null) continue;
        if (version != null && version.startsWith("${") && version.endsWith("}")) {
          version = properties.get(version.substring(2, version.length() - 1));
        }
        Path folder = repository.resolve(group.replace('.', '/')).resolve(artifact);
        if (version == null) version = highestVersion(folder);
        if (version == null) continue;
        Path jar = folder.resolve(version).resolve(artifact + "-" + version + ".jar");
        if (Files.isRegularFile(jar)) jars.add(jar);
      }
    }
    return new ArrayList<>(jars);
  }

  private static String highestVersion(Path folder) {
    if (!Files.isDirectory(folder)) return null;
    String best = null;
    try (var entries = Files.list(folder)) {
      for (Path entry : (Iterable<Path>) entries::iterator) {
        String name = entry.getFileName().toString();
        if (Files.isDirectory(entry) && (best == null || name.compareTo(best) > 0)) best = name;
      }
    } catch (IOException e) {
      return null;
    }
    return best;
  }
}
