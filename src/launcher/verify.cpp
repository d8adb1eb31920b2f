#include "launcher/verify.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "launcher/download.hpp"
#include "launcher/hash.hpp"
#include "launcher/local_path.hpp"
#include "launcher/partial.hpp"
#include "launcher/updater.hpp"
#include "launcher/progress.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/path_rules.hpp"
#include "platform/storage.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

// ---- wildcard patterns ----

struct ClassRange {
  char32_t lo, hi;
};

struct Token {
  enum Kind { Literal, AnyOne, AnyRun, Class } kind = Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<ClassRange> ranges;

  bool matches(char32_t c) const {
    switch (kind) {
      case Literal:
        return c == ch;
      case AnyOne:
        return true;
      case Class: {
        bool in = false;
        for (const ClassRange& r : ranges) in = in || (c >= r.lo && c <= r.hi);
        return in != negated;
      }
      case AnyRun:
        break;
    }
    return false;
  }
};

// "*" any run, "?" any one character, "[...]" a class with ranges and a
// leading "^" for negation ("-" first or last in a class is literal);
// everything else, "/" included, is literal. Returns nothing for a malformed
// pattern: an unclosed or empty class.
std::optional<std::vector<Token>> compile(const std::u32string& p) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    Token t;
    if (p[i] == U'*') {
      t.kind = Token::AnyRun;
      ++i;
      // Runs of "*" are one "*"; it keeps the matcher linear in practice.
      if (!tokens.empty() && tokens.back().kind == Token::AnyRun) continue;
    } else if (p[i] == U'?') {
      t.kind = Token::AnyOne;
      ++i;
    } else if (p[i] == U'[') {
      t.kind = Token::Class;
      ++i;
      if (i < p.size() && p[i] == U'^') {
        t.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == U']') {
          closed = true;
          ++i;
          break;
        }
        char32_t lo = p[i++];
        char32_t hi = lo;
        if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
          hi = p[i + 1];
          i += 2;
        }
        t.ranges.push_back({lo, hi});
      }
      if (!closed || t.ranges.empty()) return std::nullopt;
    } else {
      t.ch = p[i++];
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// Whole-text match; on a mismatch after a "*" the "*" takes one more character.
bool wildcardMatch(const std::vector<Token>& tokens, const std::u32string& s) {
  std::size_t ti = 0, si = 0;
  std::size_t starToken = std::string::npos, starText = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && tokens[ti].kind == Token::AnyRun) {
      starToken = ti++;
      starText = si;
    } else if (ti < tokens.size() && tokens[ti].matches(s[si])) {
      ++ti;
      ++si;
    } else if (starToken != std::string::npos) {
      ti = starToken + 1;
      si = ++starText;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].kind == Token::AnyRun) ++ti;
  return ti == tokens.size();
}

// ---- disk ----

// The manifest index: for every key, its hash and one entry with that key,
// sorted by hash. A hash match is confirmed against the entry's key, so
// about 16 bytes an entry instead of a set of key strings.
class ManifestIndex {
 public:
  explicit ManifestIndex(const std::vector<api::FileEntry>& manifest) : manifest_(manifest) {
    slots_.reserve(manifest.size());
    for (std::size_t i = 0; i < manifest.size(); ++i) {
      slots_.push_back({hashOf(keyForm(manifest[i].FilePath)), static_cast<std::uint32_t>(i)});
    }
    std::sort(slots_.begin(), slots_.end());
  }

  bool contains(const std::string& key) const {
    const std::uint64_t h = hashOf(key);
    auto it = std::lower_bound(slots_.begin(), slots_.end(), Slot{h, 0});
    for (; it != slots_.end() && it->hash == h; ++it) {
      if (keyForm(manifest_[it->entry].FilePath) == key) return true;
    }
    return false;
  }

 private:
  struct Slot {
    std::uint64_t hash;
    std::uint32_t entry;
    auto operator<=>(const Slot&) const = default;
  };
  static std::uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

  const std::vector<api::FileEntry>& manifest_;
  std::vector<Slot> slots_;
};

// The exclusion patterns, each turned into its key form and compiled once
// for the whole walk. A pattern without "*" is a plain prefix of the key (an
// empty one covers everything); with "*" the whole key must match it as a
// wildcard pattern whose "*" and "?" also span "/". A malformed wildcard
// pattern covers nothing.
class Exclusions {
 public:
  explicit Exclusions(const std::vector<std::string>& patterns) {
    for (const std::string& raw : patterns) {
      std::string pattern = keyForm(raw);
      if (pattern.find('*') == std::string::npos) {
        prefixes_.push_back(std::move(pattern));
      } else if (auto tokens = compile(utf8::codePoints(pattern))) {
        wildcards_.push_back(std::move(*tokens));
      }
    }
  }

  bool cover(std::string_view key) const {
    for (const std::string& prefix : prefixes_) {
      if (key.substr(0, prefix.size()) == prefix) return true;
    }
    if (wildcards_.empty()) return false;
    const std::u32string points = utf8::codePoints(key);
    for (const std::vector<Token>& tokens : wildcards_) {
      if (wildcardMatch(tokens, points)) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> prefixes_;
  std::vector<std::vector<Token>> wildcards_;
};

struct Walk {
  const ManifestIndex& index;
  const Exclusions& excluded;
  std::vector<FileProblem>& out;
  std::stop_token stop;

  // What a broken download left to be continued (partial.hpp) is the
  // launcher's own: of a listed file, or of the staged self-update at the top.
  // So is a temporary file an ended run left beside a listed file: the next
  // download of that file removes it.
  bool launchersPartial(const std::string& key) const {
    const std::string_view target = partialTarget(key);
    if (!target.empty()) return index.contains(std::string(target)) || target == keyForm(StagedExeName);
    const std::size_t slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : key.substr(0, slash + 1);
    const auto [plain, unique] = temporaryTargets(std::string_view(key).substr(folder.size()));
    return (!plain.empty() && index.contains(folder + std::string(plain))) ||
           (!unique.empty() && index.contains(folder + std::string(unique)));
  }

  void consider(const fs::path& full, const std::string& key) {
    if (index.contains(key) || excluded.cover(key) || launchersPartial(key)) return;
    FileProblem p;
    p.LocalPath = full;
    p.Status = StatusUnauthorized;
    out.push_back(std::move(p));
  }
};

void walkTree(Walk& w, const fs::path& folder, const std::string& keyPrefix) {
  for (const platform::FolderEntry& e : platform::listFolder(folder)) {
    if (w.stop.stop_requested()) return;
    const fs::path full = folder / pathFromUtf8(e.name);
    const std::string key = keyPrefix + keyForm(e.name);
    if (e.isFolder) {
      walkTree(w, full, key + "/");
    } else {
      w.consider(full, key);
    }
  }
}

// Step two of the scan: files in the watched roots that neither the
// manifest nor a pattern covers, in root order and visiting order.
void listUnauthorized(const fs::path& gameDir, const ManifestIndex& index, const std::vector<std::string>& patterns,
                      const std::string& clientType, const std::stop_token& stop, std::vector<FileProblem>& out) {
  const Exclusions excluded(patterns);
  Walk walk{index, excluded, out, stop};
  struct Root {
    const char* name;  // empty: the game folder itself, top level only
  };
  const std::vector<Root> roots = clientType == "classic" ? std::vector<Root>{{""}, {"_classic_"}, {"Proxy"}}
                                                           : std::vector<Root>{{""}, {"Data"}};
  for (const Root& root : roots) {
    const std::string name = root.name;
    const fs::path folder = name.empty() ? gameDir : platform::resolveGamePath(gameDir, name);
    if (platform::statusOf(folder).kind == platform::PathStatus::Kind::Missing) continue;
    if (name.empty()) {
      for (const platform::FolderEntry& e : platform::listFolder(folder)) {
        if (!e.isFolder) walk.consider(folder / pathFromUtf8(e.name), keyForm(e.name));
      }
    } else {
      walkTree(walk, folder, keyForm(utf8Of(folder.filename())) + "/");
    }
  }
}

// ---- the manifest entries ----

// What step one found for one entry; a path the system cannot take fails
// the scan.
enum Verdict : unsigned char { InOrder = 0, Missing = 1, Corrupted = 2, TooLong = 3 };

// Judges manifest entries handed out one at a time, in manifest order, to
// the threads that call work(). Each entry's verdict, and the local path of
// an entry that is not in order, go to its own slot; the scan reads them
// once every thread is done. Memory: a byte and an empty text an entry, one
// read buffer a thread.
class EntryCheck {
 public:
  EntryCheck(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest, std::stop_token stop,
             const std::function<void()>& afterHash)
      : gameDir_(gameDir),
        manifest_(manifest),
        stop_(std::move(stop)),
        afterHash_(afterHash),
        verdict_(manifest.size(), InOrder),
        where_(manifest.size()) {}

  void work() {
    ReadBuffer buf;
    for (;;) {
      // After a stop the scan ends cancelled: nothing more is read.
      if (stop_.stop_requested() || tooLong_.load(std::memory_order_relaxed)) return;
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= manifest_.size()) return;
      check(i, buf);
    }
  }

  // The first entry, in manifest order, whose path the system cannot take.
  std::optional<std::size_t> firstTooLong() const {
    if (!tooLong_.load()) return std::nullopt;
    for (std::size_t i = 0; i < verdict_.size(); ++i) {
      if (verdict_[i] == TooLong) return i;
    }
    return std::nullopt;
  }
  Verdict verdict(std::size_t i) const { return static_cast<Verdict>(verdict_[i]); }
  fs::path& where(std::size_t i) { return where_[i]; }

 private:
  void judge(std::size_t i, Verdict v, const fs::path& local) {
    verdict_[i] = v;
    where_[i] = local;
  }

  void check(std::size_t i, ReadBuffer& buf) {
    const api::FileEntry& e = manifest_[i];
    const fs::path local = localPathFor(gameDir_, e.FilePath);
    // A path the system cannot take cannot be judged: the scan fails
    // rather than call the file missing or changed. Entries after it are
    // not handed out any more.
    if (!local.empty() && !platform::withinPathLimits(utf8Of(local))) {
      judge(i, TooLong, local);
      tooLong_.store(true);
      return;
    }
    // A refused form (empty) is never looked up: it counts as missing, and the repair refuses it.
    const platform::PathStatus st = local.empty() ? platform::PathStatus{platform::PathStatus::Kind::Missing, 0}
                                                  : platform::statusOf(local);
    if (st.kind == platform::PathStatus::Kind::Missing) {
      judge(i, Missing, local);
    } else if (st.kind != platform::PathStatus::Kind::Regular) {
      judge(i, Corrupted, local);  // a folder (or device) where a file belongs, or unreadable
    } else if (e.FileSize > 0 && st.size != e.FileSize) {
      judge(i, Corrupted, local);
    } else if (st.size < HashSizeLimit && !e.FileHash.empty()) {
      const auto digest = HashFile(local, buf);
      if (!digest.ok() || !sameDigest(digest.value, e.FileHash)) judge(i, Corrupted, local);
      if (afterHash_) afterHash_();
    }
  }

  const fs::path& gameDir_;
  const std::vector<api::FileEntry>& manifest_;
  std::stop_token stop_;
  const std::function<void()>& afterHash_;
  std::vector<unsigned char> verdict_;
  std::vector<fs::path> where_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> tooLong_{false};
};

}  // namespace

std::string keyForm(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return utf8::lower(slashed);
}

bool isExcluded(std::string_view key, const std::vector<std::string>& patterns) {
  return Exclusions(patterns).cover(key);
}

int hashThreadsFor(const fs::path& gameDir) {
  // Parallel reads only add seeks on a spinning disk.
  if (platform::onRotationalDisk(gameDir)) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

Result<std::vector<FileProblem>> FindProblems(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest,
                                              const std::vector<std::string>& patterns,
                                              const std::string& clientType, std::stop_token stop) {
  return FindProblems(gameDir, manifest, patterns, clientType, std::move(stop), ScanThreads{hashThreadsFor(gameDir), {}});
}

Result<std::vector<FileProblem>> FindProblems(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest,
                                              const std::vector<std::string>& patterns,
                                              const std::string& clientType, std::stop_token stop,
                                              const ScanThreads& threads) {
  const ManifestIndex index(manifest);
  EntryCheck entries(gameDir, manifest, stop, threads.afterHash);
  std::vector<FileProblem> out;
  if (threads.hashers <= 1) {
    entries.work();
    if (!entries.firstTooLong()) listUnauthorized(gameDir, index, patterns, clientType, stop, out);
  } else {
    // Helpers judge the entries while this thread lists the watched
    // folders, then joins them: as many threads hash as asked, none waits.
    std::vector<std::jthread> helpers;
    for (int i = 1; i < threads.hashers; ++i) {
      try {
        helpers.emplace_back([&entries] { entries.work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread still judges what is left
      }
    }
    listUnauthorized(gameDir, index, patterns, clientType, stop, out);
    entries.work();
  }
  if (const auto i = entries.firstTooLong()) {
    return {{}, Error("경로가 너무 깁니다: " + cutAfter(utf8Of(entries.where(*i)), 256))};
  }
  if (stop.stop_requested()) return {{}, contextCanceled()};

  std::vector<FileProblem> found;
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    if (entries.verdict(i) != InOrder) {
      found.push_back({std::move(entries.where(i)), manifest[i], entries.verdict(i) == Missing ? StatusMissing : StatusCorrupted});
    }
  }
  std::move(out.begin(), out.end(), std::back_inserter(found));
  return {std::move(found), {}};
}

}  // namespace qv::launcher
