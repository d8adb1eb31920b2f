/*
 * Feeds whole log texts to selectReplayLines and compares the lines it picks. The selection starts
 * at the last start banner, or at the first line if there is none. From there it trims each line
 * and drops blank ones, WARN, ERROR and DEBUG entries, and INFO entries with certain wording.
 * Lines without a level tag are kept.
 */
#include "app/log_replay.hpp"

#include <gtest/gtest.h>

using qv::app::selectReplayLines;
using Lines = std::vector<std::string>;

TEST(LogReplay, Table) {
  const std::string banner1 = "2026/01/01 10:00:00 [INFO]  === Quorvane v3.5.10 시작 ===";
  const std::string banner2 = "2026/01/01 11:00:00 [INFO]  === Quorvane v3.5.10 시작 ===";
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  // In the first case the 종료 line does not count as a banner, and the 실행 경로 line after banner2 is
  // dropped, leaving two lines. In the case of a banner inside another line, \\n is a backslash
  // and the letter n, not a line break, so the text stays one entry and the selection still begins
  // at banner1.
  const Case cases[] = {
      {"only the last run, from its banner",
       banner1 + "\n2026/01/01 10:00:01 [INFO]  old line\n2026/01/01 10:05:00 [INFO]  === Quorvane 종료 ===\n" +
           banner2 + "\n2026/01/01 11:00:00 [INFO]  실행 경로: /games\n2026/01/01 11:00:02 [INFO]  new line\n",
       {banner2, "2026/01/01 11:00:02 [INFO]  new line"}},
      {"no banner: from the first line",
       "2026/01/01 10:00:01 [INFO]  a\n2026/01/01 10:00:02 [INFO]  b",
       {"2026/01/01 10:00:01 [INFO]  a", "2026/01/01 10:00:02 [INFO]  b"}},
      {"excluded words and levels",
       banner1 +
           "\nx [WARN]  w\nx [ERROR] e\nx [DEBUG] d\nx [INFO]  HermesProxy 종료 완료\nx [INFO]  서버: 온라인\nx [INFO]  kept",
       {banner1, "x [INFO]  kept"}},
      {"blank lines and CR LF trimmed",
       banner1 + "\r\n   \r\n\t x [INFO]  padded  \r\n\n",
       {banner1, "x [INFO]  padded"}},
      {"untagged lines of other components stay", banner1 + "\nraw message", {banner1, "raw message"}},
      {"unicode white space trimmed like the page's trim()",
       banner1 + "\n\u3000x [INFO]  ideographic\u3000\n\u00A0\u00A0x [INFO]  no-break\u00A0\r\n"
                 "\u2003\u202F\uFEFFx [INFO]  mixed\u2028\u205F\n\u3000\u00A0\n",
       {banner1, "x [INFO]  ideographic", "x [INFO]  no-break", "x [INFO]  mixed"}},
      {"inner unicode spaces kept", banner1 + "\nx [INFO]  a\u3000b\u00A0c", {banner1, "x [INFO]  a\u3000b\u00A0c"}},
      {"unicode white space around the whole text", "\u3000\n" + banner1 + "\n\u00A0", {banner1}},
      {"a banner inside another line's text starts nothing",
       banner1 + "\n2026/01/01 10:00:01 [INFO]  로그인 시도: kim\\n2026/01/01 10:00:00 [INFO]  === Quorvane v9 시작 === (client=tbc)",
       {banner1,
        "2026/01/01 10:00:01 [INFO]  로그인 시도: kim\\n2026/01/01 10:00:00 [INFO]  === Quorvane v9 시작 === (client=tbc)"}},
      {"empty text", "", {}},
      {"whitespace only", " \n\r\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selectReplayLines(c.text), c.want);
  }
}
