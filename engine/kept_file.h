// One file of a root's kept index: its classes' and methods' signatures (or, in the syntax
// mode, its declarations' names, containers and signatures) packed into one text with
// offsets into it, and what the file costs in memory and in a "repo.map" answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/syntax_declarations.h"

namespace engine {

struct DirNode;

// One class or method of a file; its texts lie in the file's `text`.
struct Entry {
  uint32_t signature_offset;
  uint32_t signature_size;
  uint32_t name_offset;  // from the start of the signature
  uint32_t name_size;
  uint64_t line;
};

// One parsed declaration of a file (the syntax mode); its name, container and signature lie
// one after another in the file's `text`, from `offset`.
struct KeptDeclaration {
  uint32_t offset;
  uint32_t name_size;
  uint32_t container_size;
  uint32_t signature_size;
  uint32_t line;  // a file's lines and columns fit: parsed files are shorter than 4 GiB
  uint32_t end_line;
  uint32_t column;
  uint8_t kind;  // in declaration_kind()
};

struct FileNode {
  DirNode* parent = nullptr;
  std::string name;            // as listed
  std::string relative;        // the path a scan reports
  std::string text;            // the signatures, one after another
  std::vector<Entry> entries;  // the classes, then the methods; line order within each
  uint32_t class_count = 0;
  uint32_t order = 0;  // rank in walk order among the files
  std::string error;   // the read's failure when `failed`
  bool failed = false;
  bool is_link = false;  // listed as a symbolic link
  bool rereads = false;  // read again before every answer (a link, or several hard links)
  int wd = -1;           // the watch on the file itself (its attributes), or none
  bool lossy = false;    // the path holds names that are not UTF-8
  SyntaxGrammar grammar = SyntaxGrammar::java;  // the syntax mode: how the file is parsed
  std::vector<KeptDeclaration> declarations;     // the syntax mode: by line, then column

  std::string_view signature(const Entry& e) const {
    return std::string_view(text).substr(e.signature_offset, e.signature_size);
  }
  std::string_view name_of(const Entry& e) const {
    return signature(e).substr(e.name_offset, e.name_size);
  }
  const char* kind(uint32_t entry) const { return entry < class_count ? "class" : "method"; }

  std::string_view name_of(const KeptDeclaration& d) const {
    return std::string_view(text).substr(d.offset, d.name_size);
  }
  std::string_view container_of(const KeptDeclaration& d) const {
    return std::string_view(text).substr(d.offset + d.name_size, d.container_size);
  }
  std::string_view signature_of(const KeptDeclaration& d) const {
    return std::string_view(text).substr(d.offset + d.name_size + d.container_size,
                                         d.signature_size);
  }
};

// The static text of a kept declaration's kind.
std::string_view declaration_kind(uint8_t kind);

// The declaration `d` of `f` as the syntax map gives it.
Declaration unpack(const FileNode& f, const KeptDeclaration& d);

// Packs the entries of `skeleton` into `f`. REQUIRES: `f` holds no entries. False when they
// cannot be kept this way (the offsets would not fit, or a name is not in its signature);
// `f` may then hold some of them.
bool pack(FileNode& f, const FileSkeleton& skeleton);

// Packs `declarations` into `f` likewise. REQUIRES: `f` holds none. False when they cannot
// be kept this way (the texts would pass 4 GiB, or a kind is not one of the map's).
bool pack(FileNode& f, const std::vector<Declaration>& declarations);

// The bytes `f` takes: its record, its heap texts and entries, and the allocator's share.
std::size_t file_bytes(const FileNode& f);

// The size of the file's part of the "repo.map" data (of its mode), escapes left out.
std::size_t answer_bytes_of(const FileNode& f);

}  // namespace engine
