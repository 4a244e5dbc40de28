/*
 * Packs what was parsed from one source file into a FileNode, and works out what that node costs.
 * Both pack overloads total the text sizes first, then append the texts to one string and record
 * where each begins. The accessors of FileNode slice that string by the same layout, and unpack
 * uses them to rebuild a declaration. The two size functions read a node that has already been
 * filled.
 */
#include "engine/kept_file.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/heap_bytes.h"

namespace engine {

namespace {

// Starts at 1 because 0 still prints one digit; 1234 is divided three times and gives 4.
std::size_t decimal_digits(uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// Every kind the syntax map gives, in a fixed order.
constexpr std::string_view KINDS[] = {"class",      "interface", "enum",   "record",     "annotation",
                                      "type",       "function",  "method", "constructor"};

}  // namespace

std::string_view declaration_kind(uint8_t kind) { return KINDS[kind]; }

Declaration unpack(const FileNode& f, const KeptDeclaration& d) {
  return Declaration{declaration_kind(d.kind), std::string(f.name_of(d)), d.line, d.column,
                     d.end_line, std::string(f.container_of(d)), std::string(f.signature_of(d))};
}

bool pack(FileNode& f, const std::vector<Declaration>& declarations) {
  std::size_t size = 0;
  for (const Declaration& d : declarations)
    size += d.name.size() + d.container.size() + d.signature.size();
  // Once the total fits in 32 bits, so does every offset and size below, and the narrowing casts
  // lose nothing. This counts on f.text being empty at the start.
  if (size > UINT32_MAX) return false;
  f.text.reserve(size);
  f.declarations.reserve(declarations.size());
  for (const Declaration& d : declarations) {
    const auto* kind = std::find(std::begin(KINDS), std::end(KINDS), d.kind);
    if (kind == std::end(KINDS) || d.line > UINT32_MAX || d.end_line > UINT32_MAX ||
        d.column > UINT32_MAX)
      return false;
    // The offset is taken before the texts are appended. With the name "run", container "Job" and
    // signature "run()", the first record has offset 0 and the next starts at 11.
    f.declarations.push_back(KeptDeclaration{
        static_cast<uint32_t>(f.text.size()), static_cast<uint32_t>(d.name.size()),
        static_cast<uint32_t>(d.container.size()), static_cast<uint32_t>(d.signature.size()),
        static_cast<uint32_t>(d.line), static_cast<uint32_t>(d.end_line),
        static_cast<uint32_t>(d.column), static_cast<uint8_t>(kind - std::begin(KINDS))});
    // This order must match name_of, container_of and signature_of, which find each part by adding
    // up the sizes before it.
    f.text.append(d.name).append(d.container).append(d.signature);
  }
  return true;
}

bool pack(FileNode& f, const FileSkeleton& skeleton) {
  std::size_t size = 0;
  for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
    for (const SkeletonEntry& e : *list) size += e.signature.size();
  }
  if (size > UINT32_MAX) return false;
  f.text.reserve(size);
  f.entries.reserve(skeleton.classes.size() + skeleton.methods.size());
  // Classes go in before methods because FileNode::kind tells them apart only by comparing the
  // index with class_count.
  for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
    for (const SkeletonEntry& e : *list) {
      // The name is a part of the line, and the trimmed line keeps all of it.
      std::size_t at = e.signature.find(e.name);
      if (at == std::string::npos) return false;
      // For the name "get" in "int get()" the name offset is 4 and its size 3. If the name occurs
      // more than once, the first place serves, since the text there is the same.
      f.entries.push_back(
          Entry{static_cast<uint32_t>(f.text.size()), static_cast<uint32_t>(e.signature.size()),
                static_cast<uint32_t>(at), static_cast<uint32_t>(e.name.size()), e.line});
      f.text += e.signature;
    }
  }
  f.class_count = static_cast<uint32_t>(skeleton.classes.size());
  return true;
}

std::size_t file_bytes(const FileNode& f) {
  // Capacities are counted rather than sizes, since reserved space is held too. An Entry takes 24
  // bytes on common platforms, so room for 10 adds 240 and 16 for the block; an empty vector
  // without capacity adds nothing.
  return sizeof(FileNode) + 16 + sizeof(std::unique_ptr<FileNode>) + heap_bytes(f.name) +
         heap_bytes(f.relative) + heap_bytes(f.text) + heap_bytes(f.error) +
         f.entries.capacity() * sizeof(Entry) + (f.entries.capacity() ? 16 : 0) +
         f.declarations.capacity() * sizeof(KeptDeclaration) + (f.declarations.capacity() ? 16 : 0);
}

std::size_t answer_bytes_of(const FileNode& f) {
  if (!f.declarations.empty()) {
    // {"declarations":[...],"language":"...","path":"..."} and each
    // {"container":"","end_line":N,"kind":"","line":N,"name":"","signature":""}
    std::size_t n = 48 + syntax_language_name(f.grammar).size() + f.relative.size();
    for (const KeptDeclaration& d : f.declarations) {
      n += 72 + decimal_digits(d.line) + decimal_digits(d.end_line) +
           declaration_kind(d.kind).size() + d.name_size + d.container_size + d.signature_size;
    }
    return n;
  }
  // A file with nothing declared adds nothing to the answer's size, not even its path.
  if (f.entries.empty()) return 0;
  std::size_t n = 36 + f.relative.size();
  for (const Entry& e : f.entries)
    n += 34 + decimal_digits(e.line) + e.name_size + e.signature_size;
  return n;
}

}  // namespace engine
