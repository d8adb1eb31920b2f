#include "launcher/verify.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "launcher/hash.hpp"
#include "launcher/progress.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/path_rules.hpp"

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

struct Walk {
  const std::unordered_set<std::string>& index;
  const std::vector<std::string>& patterns;
  std::vector<FileProblem>& out;
  std::stop_token stop;

  void consider(const fs::path& full, const std::string& key) {
    if (index.count(key) || isExcluded(key, patterns)) return;
    FileProblem p;
    p.LocalPath = utf8Of(full);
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

// The non-empty names of a manifest path; "/" and "\\" both separate.
std::vector<std::string_view> splitNames(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (i > start) names.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

}  // namespace

std::string keyForm(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return utf8::lower(slashed);
}

// A pattern without "*" is a plain prefix of the key (an empty one covers
// everything); with "*" the whole key must match it as a wildcard pattern
// whose "*" and "?" also span "/".
bool isExcluded(std::string_view key, const std::vector<std::string>& patterns) {
  std::optional<std::u32string> keyPoints;
  for (const std::string& raw : patterns) {
    const std::string pattern = keyForm(raw);
    if (pattern.find('*') == std::string::npos) {
      if (key.substr(0, pattern.size()) == pattern) return true;
      continue;
    }
    const auto tokens = compile(utf8::codePoints(pattern));
    if (!tokens) continue;
    if (!keyPoints) keyPoints = utf8::codePoints(key);
    if (wildcardMatch(*tokens, *keyPoints)) return true;
  }
  return false;
}

// "." and ".." are applied here because resolveGamePath looks every name up
// as written.
fs::path localPathFor(const fs::path& gameDir, std::string_view manifestPath) {
  if (!platform::plainRelativePath(manifestPath)) return {};
  const std::vector<std::string_view> names = splitNames(manifestPath);
  std::vector<std::string_view> kept;
  for (std::string_view name : names) {
    if (name == ".") continue;
    if (name != "..") {
      kept.push_back(name);
    } else if (!kept.empty()) {
      kept.pop_back();
    } else {
      // Climbs out: joined as written so the containment checks see it for what it is.
      fs::path p = gameDir;
      for (std::string_view n : names) p /= pathFromUtf8(n);
      return p;
    }
  }
  std::string rel;
  for (std::string_view name : kept) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(name);
  }
  return platform::resolveGamePath(gameDir, rel);
}

Result<std::vector<FileProblem>> FindProblems(const fs::path& gameDir, const std::vector<api::FileEntry>& manifest,
                                              const std::vector<std::string>& patterns,
                                              const std::string& clientType, std::stop_token stop) {
  std::vector<FileProblem> out;

  std::unordered_set<std::string> index;
  index.reserve(manifest.size());
  for (const api::FileEntry& e : manifest) index.insert(keyForm(e.FilePath));

  for (const api::FileEntry& e : manifest) {
    if (stop.stop_requested()) return {{}, contextCanceled()};
    const fs::path local = localPathFor(gameDir, e.FilePath);
    FileStatus status = 0;
    // A refused form (empty) is never looked up: it counts as missing, and the repair refuses it.
    const platform::PathStatus st = local.empty() ? platform::PathStatus{platform::PathStatus::Kind::Missing, 0}
                                                  : platform::statusOf(local);
    if (st.kind == platform::PathStatus::Kind::Missing) {
      status = StatusMissing;
    } else if (st.kind != platform::PathStatus::Kind::Regular) {
      status = StatusCorrupted;  // a folder (or device) where a file belongs, or unreadable
    } else if (e.FileSize > 0 && st.size != e.FileSize) {
      status = StatusCorrupted;
    } else if (st.size < HashSizeLimit && !e.FileHash.empty()) {
      const auto digest = HashFile(local);
      if (!digest.ok() || !sameDigest(digest.value, e.FileHash)) status = StatusCorrupted;
    }
    if (status != 0) out.push_back({utf8Of(local), e, status});
  }

  Walk walk{index, patterns, out, stop};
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
  if (stop.stop_requested()) return {{}, contextCanceled()};
  return {std::move(out), {}};
}

}  // namespace qv::launcher
