#include "engine/kept_file.h"

#include <memory>

#include "engine/heap_bytes.h"

namespace engine {

namespace {

std::size_t decimal_digits(uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

}  // namespace

bool pack(FileNode& f, const FileSkeleton& skeleton) {
  std::size_t size = 0;
  for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
    for (const SkeletonEntry& e : *list) size += e.signature.size();
  }
  if (size > UINT32_MAX) return false;
  f.text.reserve(size);
  f.entries.reserve(skeleton.classes.size() + skeleton.methods.size());
  for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
    for (const SkeletonEntry& e : *list) {
      // The name is a part of the line, and the trimmed line keeps all of it.
      std::size_t at = e.signature.find(e.name);
      if (at == std::string::npos) return false;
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
  return sizeof(FileNode) + 16 + sizeof(std::unique_ptr<FileNode>) + heap_bytes(f.name) +
         heap_bytes(f.relative) + heap_bytes(f.text) + heap_bytes(f.error) +
         f.entries.capacity() * sizeof(Entry) + (f.entries.capacity() ? 16 : 0);
}

std::size_t answer_bytes_of(const FileNode& f) {
  if (f.entries.empty()) return 0;
  std::size_t n = 36 + f.relative.size();
  for (const Entry& e : f.entries)
    n += 34 + decimal_digits(e.line) + e.name_size + e.signature_size;
  return n;
}

}  // namespace engine
