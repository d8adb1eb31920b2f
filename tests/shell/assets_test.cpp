#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"

namespace {

using qv::shell::mimeTypeFor;

TEST(Assets, MimeTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/logo.png", "image/png"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/app.js.map.bak", "application/octet-stream"},
      {"/assets/js", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mimeTypeFor(c.path), c.type);
  }
}

// A script or stylesheet served as application/octet-stream is not loaded
// (module scripts demand a JavaScript type, nosniff does the rest), so a new
// kind of file in frontend/ needs its type here.
TEST(Assets, EveryEmbeddedFileHasAType) {
  ASSERT_NE(qv::shell::findEmbedded("/"), nullptr);
  for (const auto& f : qv::shell::embeddedFiles()) {
    EXPECT_NE(mimeTypeFor(f.path), "application/octet-stream") << f.path;
  }
}

}  // namespace
