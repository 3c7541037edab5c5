/*
 * test_file_layer.cpp - the pieces between the codec and the file system:
 * message formatting, closing, the file adapters, the same-file guard, and
 * two end-to-end runs of dbc2dbf that hinge on how the input is read in
 * 4096-byte blocks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "temp_dir.h"
#include "token_writer.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::noise;
using quillmere_test::read_file;
using quillmere_test::temp_dir;
using quillmere_test::token_writer;
using quillmere_test::write_file;

/* A caller's message buffer, pre-filled so that stray writes show. */
struct message_buffer {
  char storage[message_capacity + 16];
  char *pointer = storage;
  message_buffer() { std::memset(storage, 'x', sizeof storage); }
  std::string text() const { return std::string(storage); }
};

TEST(SetError, KeepsAtMost254Characters) {
  for (size_t length : {size_t{0}, size_t{253}, size_t{254}, size_t{255}, size_t{256}, size_t{1000}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'm');
    message_buffer m;
    set_error(&m.pointer, "%s", text.c_str());
    EXPECT_EQ(m.text(), text.substr(0, 254));
    EXPECT_EQ(m.storage[255], '\0');
    /* Nothing beyond the 256 bytes the caller promised. */
    EXPECT_EQ(m.storage[256], 'x');
  }
}

TEST(SetError, PathsWithPercentSignsAreQuotedUnchanged) {
  message_buffer m;
  const char *path = "/data/100%s%d%n%%.dbc";
  set_error(&m.pointer, "Error opening input file '%s': %s", path, "No such file or directory");
  EXPECT_EQ(m.text(), std::string("Error opening input file '") + path + "': No such file or directory");
}

TEST(Cleanup, ClosesWhatIsNotNull) {
  temp_dir dir;
  cleanup(nullptr, nullptr);
  /* A closed stream has flushed its buffer: the bytes reach the file. */
  for (int slot = 0; slot < 2; slot++) {
    std::string path = dir.file("f" + std::to_string(slot));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("buffered", f);
    if (slot == 0)
      cleanup(f, nullptr);
    else
      cleanup(nullptr, f);
    EXPECT_EQ(read_file(path), bytes({'b', 'u', 'f', 'f', 'e', 'r', 'e', 'd'}));
  }
}

TEST(FileSource, WholeBlocksThenTheRestThenZero) {
  temp_dir dir;
  std::string path = dir.file("in");
  bytes content = noise(4096 + 904, 1);
  write_file(path, content);
  file_source source;
  source.file = fopen(path.c_str(), "rb");
  ASSERT_NE(source.file, nullptr);
  bytes seen;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 4; i++) {
    const unsigned char *block = nullptr;
    uint32_t n = file_source_read(&source, &block);
    sizes.push_back(n);
    EXPECT_EQ(block, source.block);
    seen.insert(seen.end(), block, block + n);
  }
  fclose(source.file);
  EXPECT_EQ(sizes, std::vector<uint32_t>({4096, 904, 0, 0}));
  EXPECT_EQ(seen, content);
}

TEST(FileSource, ReadErrorLooksLikeTheEnd) {
  temp_dir dir;
  /* A directory opens for reading on POSIX systems but cannot be read. */
  file_source source;
  source.file = fopen(dir.file(".").c_str(), "rb");
  if (source.file == nullptr) GTEST_SKIP() << "directories cannot be opened here";
  const unsigned char *block = nullptr;
  EXPECT_EQ(file_source_read(&source, &block), 0u);
  fclose(source.file);
}

TEST(FileSink, WritesAllOrReportsFailure) {
  temp_dir dir;
  std::string path = dir.file("out");
  FILE *out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const unsigned char data[] = {1, 2, 3, 4};
  EXPECT_EQ(file_sink_write(out, data, 0), 0);
  EXPECT_EQ(file_sink_write(out, data, 4), 0);
  fclose(out);
  EXPECT_EQ(read_file(path), bytes({1, 2, 3, 4}));

  /* A stream that cannot be written takes nothing. */
  FILE *read_only = fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(file_sink_write(read_only, data, 4), 1);
  fclose(read_only);
}

/* The collector hands the same bytes on in the same order, with or without
 * its buffer; once a write failed, it takes nothing more. */
TEST(OutputCollector, SameBytesInOrderAndStopsAtTheFirstFailure) {
  temp_dir dir;
  bytes data = noise(3 * collected_piece_size + 5000, 3);
  static unsigned char buffer[collected_piece_size];
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "direct");
    std::string path = dir.file(buffered ? "buffered" : "direct");
    output_collector c{fopen(path.c_str(), "wb"), buffered ? buffer : nullptr, 0, false};
    ASSERT_NE(c.file, nullptr);
    /* Blocks of the decoder's and the compressor's sizes, and odd ones. */
    const uint32_t sizes[] = {16384, 4096, 1, 0, 16383, 7000};
    size_t at = 0;
    for (size_t i = 0; at < data.size(); i++) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[i % 6], data.size() - at));
      ASSERT_EQ(output_collector_write(&c, data.data() + at, n), 0);
      at += n;
    }
    EXPECT_TRUE(output_collector_flush(&c));
    EXPECT_EQ(c.held, 0u);
    fclose(c.file);
    EXPECT_EQ(read_file(path), data);

    /* A stream that cannot be written: the failure shows at the write that
     * reaches the file, then every call fails without writing. */
    FILE *read_only = fopen(path.c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    output_collector f{read_only, buffered ? buffer : nullptr, 0, false};
    int first = output_collector_write(&f, data.data(), 100);
    EXPECT_EQ(first, buffered ? 0 : 1);
    EXPECT_FALSE(output_collector_flush(&f));
    EXPECT_EQ(output_collector_write(&f, data.data(), 100), 1);
    EXPECT_FALSE(output_collector_flush(&f));
    fclose(read_only);
    EXPECT_EQ(read_file(path), data);
  }
}

TEST(OutputIsInput, SameFileUnderAnyName) {
  temp_dir dir;
  std::string input = dir.file("input.dbc");
  std::string other = dir.file("other.dbf");
  write_file(input, {1, 2, 3});
  write_file(other, {1, 2, 3});
  ASSERT_EQ(symlink(input.c_str(), dir.file("soft").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), dir.file("hard").c_str()), 0);

  FILE *in = fopen(input.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(output_is_input(in, input.c_str()));
  EXPECT_TRUE(output_is_input(in, dir.file("./input.dbc").c_str()));
  EXPECT_TRUE(output_is_input(in, dir.file("soft").c_str()));
  EXPECT_TRUE(output_is_input(in, dir.file("hard").c_str()));
  EXPECT_FALSE(output_is_input(in, other.c_str()));
  EXPECT_FALSE(output_is_input(in, dir.file("missing.dbf").c_str()));
  fclose(in);
}

/* A DBC file: H header bytes (H at offset 8), 4 padding bytes, stream,
 * then whatever follows. */
bytes dbc_file(size_t header_length, const bytes &stream, size_t extra) {
  bytes file = noise(header_length, 2);
  file[8] = static_cast<unsigned char>(header_length & 0xFF);
  file[9] = static_cast<unsigned char>(header_length >> 8);
  file.insert(file.end(), {0, 0, 0, 0});
  file.insert(file.end(), stream.begin(), stream.end());
  bytes tail = noise(extra, 3);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

struct dbc_run {
  int status;
  std::string message;
  bytes output;
};

dbc_run run_dbc2dbf(const temp_dir &dir, const bytes &file) {
  std::string in = dir.file("in.dbc"), out = dir.file("out.dbf");
  write_file(in, file);
  char *in_arg = in.data();
  char *out_arg = out.data();
  int status = 12345;
  message_buffer m;
  std::strcpy(m.storage, "untouched");
  dbc2dbf(&in_arg, &out_arg, &status, &m.pointer);
  return {status, m.text(), read_file(out)};
}

/* The decoder pulls whole 4096-byte blocks, so only what lies beyond the
 * last block pulled counts as unused input. */
TEST(Dbc2dbf, UnusedInputCountsOnlyBeyondTheLastBlock) {
  token_writer w(0, 6);
  w.literals(noise(85, 4)).end();
  bytes stream = w.finish();
  ASSERT_EQ(stream.size(), 100u);

  temp_dir dir;
  struct extra_case {
    size_t extra;
    int status;
    std::string message;
  };
  const extra_case cases[] = {
      {0, 0, "untouched"},
      {10, 0, "untouched"},
      {4096 - 100, 0, "untouched"},
      {4096 - 100 + 900, -8, "Decompression warning: 900 unused bytes of input found"},
  };
  for (const extra_case &c : cases) {
    SCOPED_TRACE(c.extra);
    bytes file = dbc_file(32, stream, c.extra);
    dbc_run r = run_dbc2dbf(dir, file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    bytes expected(file.begin(), file.begin() + 32);
    expected.insert(expected.end(), w.expected().begin(), w.expected().end());
    EXPECT_EQ(r.output, expected);
  }
}

/* Opening the output truncates it; naming the input as the output must not
 * destroy the input. */
TEST(Dbc2dbf, RefusesToOverwriteItsInput) {
  temp_dir dir;
  bytes file = dbc_file(32, token_writer(0, 6).literals({1, 2, 3}).end().finish(), 0);
  std::string in = dir.file("in.dbc"), link_path = dir.file("alias.dbf");
  write_file(in, file);
  ASSERT_EQ(symlink(in.c_str(), link_path.c_str()), 0);
  char *in_arg = in.data();
  char *out_arg = link_path.data();
  int status = 0;
  message_buffer m;
  dbc2dbf(&in_arg, &out_arg, &status, &m.pointer);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(m.text().rfind("Error creating output file '" + link_path + "': ", 0), 0u) << m.text();
  EXPECT_EQ(read_file(in), file);
}

}  // namespace
