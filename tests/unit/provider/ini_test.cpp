/*
 * Tests the ini reader from text or a file down to single values. Parsing splits the input into
 * sections and raw values; references and inheritance come into play when a key is looked up,
 * which is why some errors appear only then. The tests go from plain sections through dotted
 * parents and %(name)s references to malformed input, and end with files on disk and the limits on
 * size.
 */
#include "provider/ini.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ini = vantora::provider::ini;

namespace {

// For text that has to parse. Tests of malformed input call ini::File::parse themselves to get at
// the error.
ini::File parse(const std::string& text) {
  auto f = ini::File::parse(text);
  EXPECT_TRUE(f.ok()) << f.error().message();
  return std::move(f).value();
}

// Turns a missing section or a failed key into its message in angle brackets, so that one
// comparison can check a value or a failure.
std::string get(const ini::File& f, const std::string& section, const std::string& key) {
  auto s = f.section(section);
  if (!s) return "<" + s.error().message() + ">";
  auto v = (*s)->key(key);
  return v ? *v : "<" + v.error().message() + ">";
}

}  // namespace

TEST(Ini, SectionsCommentsAndWholeValues) {
  // The text begins with a UTF-8 byte order mark, which must not become part of the first key's
  // name, and one header ends in CRLF. The section [cloudstack] comes twice, and the keys of both
  // blocks must be found under the one name.
  auto f = parse(
      "\xEF\xBB\xBF"
      "top = level\n"
      "# a comment\n"
      "; another = comment\n"
      "[cloudstack]\r\n"
      "  key   =  VTOabc  \n"
      "secret = s3cr=t ; my remark\n"
      "empty =\n"
      "[Other]\n"
      "key = upper\n"
      "[cloudstack]\n"
      "endpoint = https://api.example.net/v1/compute # not a comment\n");
  // Sections keep the order of their first appearance. DEFAULT leads without a header of its own,
  // as it holds the keys written before any header.
  EXPECT_EQ(f.section_strings(), (std::vector<std::string>{"DEFAULT", "cloudstack", "Other"}));
  EXPECT_EQ(get(f, "DEFAULT", "top"), "level");
  EXPECT_EQ(get(f, "cloudstack", "key"), "VTOabc");
  // Only the first equals sign splits the line. All that follows belongs to the value, later signs
  // and remarks included, so a secret containing such characters is not cut short.
  EXPECT_EQ(get(f, "cloudstack", "secret"), "s3cr=t ; my remark");
  EXPECT_EQ(get(f, "cloudstack", "empty"), "");
  EXPECT_EQ(get(f, "cloudstack", "endpoint"), "https://api.example.net/v1/compute # not a comment");
  EXPECT_EQ(get(f, "Other", "key"), "upper");
  // Names are case-sensitive; keys of DEFAULT are not inherited by plain sections.
  EXPECT_EQ(get(f, "other", "key"), "<section 'other' does not exist>");
  EXPECT_EQ(get(f, "cloudstack", "KEY"),
            "<error when getting key of section 'cloudstack': key 'KEY' not exists>");
  EXPECT_EQ(get(f, "cloudstack", "top"),
            "<error when getting key of section 'cloudstack': key 'top' not exists>");
}

TEST(Ini, EmptyFileHasOnlyDefault) {
  auto f = parse("");
  EXPECT_EQ(f.section_strings(), (std::vector<std::string>{"DEFAULT"}));
  // A written [DEFAULT] header is the same section as the implied one and is not listed twice.
  auto g = parse("[DEFAULT]\nx = 1\n[a]\n");
  EXPECT_EQ(g.section_strings(), (std::vector<std::string>{"DEFAULT", "a"}));
  EXPECT_EQ(get(g, "DEFAULT", "x"), "1");
}

TEST(Ini, DottedSectionsInheritFromParents) {
  auto f = parse(
      "[a]\nkey = from-a\nsecret = sa\n"
      "[a.b]\nsecret = from-ab\n"
      "[a.b.c]\nendpoint = e\n"
      "[x.y]\nkey = k\n");
  // The look-up goes from a.b.c to a.b to a and stops at the first section with the key: `key` is
  // found only in a, while `secret` is already found in a.b and hides the value in a.
  EXPECT_EQ(get(f, "a.b.c", "key"), "from-a");
  EXPECT_EQ(get(f, "a.b.c", "secret"), "from-ab");
  EXPECT_EQ(get(f, "a.b.c", "endpoint"), "e");
  // Inheritance runs upwards only, so a parent does not see its child's key.
  EXPECT_EQ(get(f, "a.b", "endpoint"),
            "<error when getting key of section 'a.b': key 'endpoint' not exists>");
  // A missing parent ("x") ends the chain without failure of its own.
  EXPECT_EQ(get(f, "x.y", "secret"),
            "<error when getting key of section 'x.y': key 'secret' not exists>");
  // Intermediate sections that do not exist are skipped.
  auto g = parse("[p]\nkey = k\n[p.q.r]\n");
  EXPECT_EQ(get(g, "p.q.r", "key"), "k");
  const ini::Section* s = *g.section("p.q.r");
  // has_key follows the parents as well: the section p.q.r has no keys of its own.
  EXPECT_TRUE(s->has_key("key"));
  EXPECT_FALSE(s->has_key("endpoint"));
}

TEST(Ini, References) {
  auto f = parse(
      "[DEFAULT]\n"
      "host = api.example.net\n"
      "base = https://%(host)s\n"
      "endpoint = %(base)s/default\n"
      "[s]\n"
      "host = local.test\n"
      "endpoint = %(base)s/v1/compute\n"  // base from DEFAULT, its host from here
      "self = %(self)s!\n"                // refers to itself: taken from DEFAULT, absent
      "own = %(host)s:%(missing)s\n"      // an unknown reference stays as written
      "loop = %(a)s\n"
      "a = %(b)s\n"
      "b = %(a)s\n"
      "notref = %(host)x %()s 100%\n");
  EXPECT_EQ(get(f, "s", "endpoint"), "https://local.test/v1/compute");
  EXPECT_EQ(get(f, "DEFAULT", "endpoint"), "https://api.example.net/default");
  EXPECT_EQ(get(f, "s", "self"), "%(self)s!");
  EXPECT_EQ(get(f, "s", "own"), "local.test:%(missing)s");
  // None of these is a reference: the first lacks the closing s, the second has no name, and the
  // last is a bare percent sign.
  EXPECT_EQ(get(f, "s", "notref"), "%(host)x %()s 100%");
  // A cycle ends after a bounded number of rounds.
  auto loop = get(f, "s", "loop");
  // Which of the two is left depends on the number of rounds, so either one is accepted.
  EXPECT_TRUE(loop == "%(a)s" || loop == "%(b)s") << loop;

  // A key referring to itself takes the DEFAULT value of that name.
  auto g = parse("[DEFAULT]\npath = /base\n[s]\npath = %(path)s/more\n");
  EXPECT_EQ(get(g, "s", "path"), "/base/more");
}

TEST(Ini, MalformedInputNamesTheLineNotTheContent) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[a]\nsecret-without-delimiter hunter2\n", "line 2: key-value delimiter not found"},
      {"[unclosed\n", "line 1: unclosed section header"},
      {"[ ]\n", "line 1: empty section name"},
      {"= value\n", "line 1: empty key name"},
  };
  for (auto& c : cases) {
    auto f = ini::File::parse(c.text);
    ASSERT_FALSE(f.ok()) << c.text;
    EXPECT_EQ(f.error().message(), c.error);
    // The first row's bad line contains this word, so the check fails if a message ever quotes the
    // line.
    EXPECT_EQ(f.error().message().find("hunter2"), std::string::npos);
  }
}

TEST(Ini, Load) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("vantora-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "c.ini").string();
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the load.
  std::ofstream(path) << "[x]\nkey = 1\n";
  auto f = ini::File::load(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(get(*f, "x", "key"), "1");
  // A moved file keeps working.
  ini::File moved = std::move(f).value();
  EXPECT_EQ(get(moved, "x", "key"), "1");

  auto missing = ini::File::load((dir / "nope.ini").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
  auto isdir = ini::File::load(dir.string());
  ASSERT_FALSE(isdir.ok());
  EXPECT_NE(isdir.error().message().find("not a regular file"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(Ini, WhatAFileCanMakeTheReaderHoldIsBounded) {
  // A device never ends: only regular files are read. A regular file past 1 MiB is refused.
  auto endless = ini::File::load("/dev/zero");
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message(), "open /dev/zero: not a regular file");
  const auto big = std::filesystem::temp_directory_path() / "vantora-ini-big.ini";
  {
    std::ofstream out(big);
    // One byte over the limit of 1048576. The content is a single comment line, so nothing but its
    // size can be the reason for refusal.
    out << std::string((1 << 20) + 1, ';');
  }
  auto large = ini::File::load(big.string());
  // Removed before the assertions, so a failing one does not leave the file behind.
  std::filesystem::remove(big);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(),
            "read " + big.string() + ": the file is larger than 1048576 bytes");

  // 41 references each doubling the one before: 2^41 bytes unless the expanded length is bound.
  std::string text = "[s]\nv0 = xx\n";
  // The length doubles at each step: v0 has 2 bytes, v1 has 4, v2 has 8. The text itself stays
  // short, so parsing succeeds and the limit is met only when v41 is looked up.
  for (int i = 1; i <= 41; ++i)
    text += "v" + std::to_string(i) + " = %(v" + std::to_string(i - 1) + ")s%(v" +
            std::to_string(i - 1) + ")s\n";
  auto f = parse(text);
  EXPECT_EQ(get(f, "s", "v41"),
            "<key 'v41' of section 's': the value is longer than 65536 bytes once its %(name)s "
            "references are expanded>");
  // By the same doubling v12 has 2^13 = 8192 bytes, below the limit of 65536.
  EXPECT_EQ(get(f, "s", "v12").size(), size_t{1} << 13) << "long values below the bound expand";
}
