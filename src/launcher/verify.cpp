#include "launcher/verify.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/control_escape.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "launcher/hash.hpp"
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

// Step two of the scan: files in the watched roots that neither the
// manifest nor a pattern covers, in root order and visiting order.
void listUnauthorized(const fs::path& gameDir, const std::unordered_set<std::string>& index,
                      const std::vector<std::string>& patterns, const std::string& clientType,
                      const std::stop_token& stop, std::vector<FileProblem>& out) {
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
}

// ---- hashing ----

bool contentMatches(const fs::path& local, const std::string& expected, std::vector<unsigned char>& buf) {
  const auto digest = HashFile(local, buf);
  return digest.ok() && sameDigest(digest.value, expected);
}

// Hashes manifest files on its own threads while the scan goes on. Each
// file's verdict goes to its own slot of `mismatch`, which the scan reads
// after finish(). Memory: one read buffer a thread and the queued paths.
class HashPool {
 public:
  HashPool(int threads, std::stop_token stop, const std::function<void()>& afterHash,
           std::vector<unsigned char>& mismatch)
      : stop_(std::move(stop)), afterHash_(afterHash), mismatch_(mismatch) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, add() hashes on the caller's thread
      }
    }
  }
  ~HashPool() { finish(); }
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  void add(std::size_t slot, fs::path local, const std::string& expected) {
    if (workers_.empty()) {
      check(slot, local, expected, inlineBuf_);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({slot, std::move(local), &expected});
    }
    wake_.notify_one();
  }

  // Waits until every queued file is hashed (or passed over after a stop).
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

 private:
  struct Job {
    std::size_t slot;
    fs::path local;
    const std::string* expected;
  };

  void check(std::size_t slot, const fs::path& local, const std::string& expected, std::vector<unsigned char>& buf) {
    // After a stop the scan ends cancelled: nothing more is read.
    if (stop_.stop_requested()) return;
    mismatch_[slot] = contentMatches(local, expected, buf) ? 0 : 1;
    if (afterHash_) afterHash_();
  }

  void work() {
    std::vector<unsigned char> buf;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      check(job.slot, job.local, *job.expected, buf);
    }
  }

  std::stop_token stop_;
  const std::function<void()>& afterHash_;
  std::vector<unsigned char>& mismatch_;
  std::vector<unsigned char> inlineBuf_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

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
  std::vector<FileProblem> out;

  std::unordered_set<std::string> index;
  index.reserve(manifest.size());
  for (const api::FileEntry& e : manifest) index.insert(keyForm(e.FilePath));

  // One slot per manifest entry: the problem found by the size checks, the
  // hash verdict, and the local path of either. Findings are put together
  // in manifest order once the hashing is done.
  std::vector<FileStatus> status(manifest.size(), 0);
  std::vector<unsigned char> mismatch(manifest.size(), 0);
  std::vector<std::string> where(manifest.size());
  {
    HashPool pool(threads.hashers > 1 ? threads.hashers : 0, stop, threads.afterHash, mismatch);
    for (std::size_t i = 0; i < manifest.size(); ++i) {
      const api::FileEntry& e = manifest[i];
      if (stop.stop_requested()) return {{}, contextCanceled()};
      fs::path local = localPathFor(gameDir, e.FilePath);
      // A path the system cannot take cannot be judged: the scan fails
      // rather than call the file missing or changed.
      if (!local.empty() && !platform::withinPathLimits(utf8Of(local))) {
        return {{}, Error("경로가 너무 깁니다: " + cutAfter(utf8Of(local), 256))};
      }
      // A refused form (empty) is never looked up: it counts as missing, and the repair refuses it.
      const platform::PathStatus st = local.empty() ? platform::PathStatus{platform::PathStatus::Kind::Missing, 0}
                                                    : platform::statusOf(local);
      where[i] = utf8Of(local);
      if (st.kind == platform::PathStatus::Kind::Missing) {
        status[i] = StatusMissing;
      } else if (st.kind != platform::PathStatus::Kind::Regular) {
        status[i] = StatusCorrupted;  // a folder (or device) where a file belongs, or unreadable
      } else if (e.FileSize > 0 && st.size != e.FileSize) {
        status[i] = StatusCorrupted;
      } else if (st.size < HashSizeLimit && !e.FileHash.empty()) {
        pool.add(i, std::move(local), e.FileHash);
      }
    }
    // The listing below runs while the pool hashes; the pool's end waits for both.
    listUnauthorized(gameDir, index, patterns, clientType, stop, out);
  }
  if (stop.stop_requested()) return {{}, contextCanceled()};

  std::vector<FileProblem> found;
  found.reserve(out.size());
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    if (status[i] != 0) {
      found.push_back({std::move(where[i]), manifest[i], status[i]});
    } else if (mismatch[i]) {
      found.push_back({std::move(where[i]), manifest[i], StatusCorrupted});
    }
  }
  std::move(out.begin(), out.end(), std::back_inserter(found));
  return {std::move(found), {}};
}

}  // namespace qv::launcher
