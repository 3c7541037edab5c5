/*
 * test_file_layer.cpp - the pieces between the codec and the file system:
 * message formatting, closing, the file adapters, file identity with the
 * same-file guard and the discarding of a failed output, and end-to-end
 * runs of dbc2dbf that hinge on how the input is read in 4096-byte blocks.
 */
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "convert/conversion.h"
#include "convert/dbc2dbf_routine.h"
#include "convert/dbc_conversions.h"
#include "convert/exported_helpers.h"
#include "convert/file_adapters.h"
#include "convert/file_identity.h"
#include "convert/output_collector.h"
#include "convert/output_discarding.h"
#include "temp_dir.h"
#include "token_writer.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::make_hard_link;
using quillmere_test::make_symlink;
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

/* In the background, full pieces are written on a thread of their own
 * while the next fills: the same bytes in the same order, and a failed
 * write shows at a later piece or at the finish, with its errno, after
 * which nothing more is taken. */
TEST(OutputCollector, BackgroundWritesKeepTheOrderAndReportAFailure) {
  temp_dir dir;
  bytes data = noise(5 * collected_piece_size + 777, 7);
  const uint32_t block = 16384;
  std::string path = dir.file("background");
  output_collector c = start_collecting(fopen(path.c_str(), "wb"), true);
  ASSERT_NE(c.file, nullptr);
  for (size_t at = 0; at < data.size(); at += block) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, data.size() - at));
    ASSERT_EQ(output_collector_write(&c, data.data() + at, n), 0);
  }
  EXPECT_NE(c.writer, nullptr);
  FILE *file = c.file;
  EXPECT_TRUE(finish_collecting(&c));
  EXPECT_EQ(c.writer, nullptr);
  fclose(file);
  EXPECT_EQ(read_file(path), data);

  FILE *read_only = fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  errno = 0;
  ASSERT_EQ(file_sink_write(read_only, data.data(), 1), 1);
  const int refused = errno != 0 ? errno : EIO; /* what a write here fails with */
  output_collector f = start_collecting(read_only, true);
  size_t taken = 0;
  errno = 0;
  while (taken < data.size() && output_collector_write(&f, data.data() + taken, block) == 0)
    taken += block;
  /* Two pieces go out unchecked at most: the one the thread is writing and
   * the one that waits for it. */
  EXPECT_LE(taken, 3 * collected_piece_size);
  EXPECT_EQ(errno, refused);
  EXPECT_EQ(output_collector_write(&f, data.data(), 1), 1);
  errno = 0;
  EXPECT_FALSE(finish_collecting(&f));
  EXPECT_EQ(errno, refused);
  fclose(read_only);
  EXPECT_EQ(read_file(path), data);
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

/* What the same-file guard and the discarding of a failed output rest on.
 * Where stat reports no inode numbers (Windows), device and inode alone
 * would make any two files on a drive one and the same. */
TEST(FileIdentity, SameFileUnderAnyNameAndNoOtherFile) {
  temp_dir dir;
  std::string input = dir.file("input.dbc");
  std::string other = dir.file("other.dbf");
  write_file(input, {1, 2, 3});
  write_file(other, {1, 2, 3});
  ASSERT_TRUE(make_hard_link(input, dir.file("hard")));
  bool soft = make_symlink(input, dir.file("soft"));

  FILE *in = fopen(input.c_str(), "rb");
  FILE *in_other = fopen(other.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in_other, nullptr);
  EXPECT_TRUE(stream_identity(in).known);
  EXPECT_TRUE(same_file_identity(stream_identity(in), path_identity(input.c_str())));
  EXPECT_FALSE(same_file_identity(stream_identity(in), stream_identity(in_other)));
  EXPECT_FALSE(path_identity(dir.file("missing.dbf").c_str()).known);
  fclose(in_other);

  std::string slashes = input;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  struct spelling {
    std::string path;
    bool same;
  };
  std::vector<spelling> spellings = {{input, true},          {dir.file("./input.dbc"), true},
                                     {slashes, true},        {dir.file("hard"), true},
                                     {other, false},         {dir.file("missing.dbf"), false},
                                     {dir.file("."), false}};
  if (soft) spellings.push_back({dir.file("soft"), true});
#if defined(_WIN32)
  spellings.push_back({dir.file("INPUT.DBC"), true}); /* names ignore case */
#endif
  for (const spelling &s : spellings) EXPECT_EQ(output_is_input(in, s.path.c_str()), s.same) << s.path;
  fclose(in);
}

/* A partial output is removed only while its path still names the file that
 * was written; through a symbolic link the link stays and the file behind
 * it is emptied; what is not a regular file is left alone. */
TEST(DiscardOutput, RemovesOnlyTheFileThatWasWritten) {
  temp_dir dir;
  auto write_partial = [](const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fputs("partial", f);
    output_check check = check_output(f);
    fclose(f);
    return check;
  };
  namespace fs = std::filesystem;

  std::string plain = dir.file("plain.dbc");
  output_check check = write_partial(plain);
  EXPECT_TRUE(check.regular);
  discard_output(check, plain.c_str());
  EXPECT_FALSE(fs::exists(plain));

  /* Replaced by another file meanwhile; both exist at once, so the new one
   * cannot reuse the old one's number. */
  std::string replaced = dir.file("replaced.dbc");
  check = write_partial(replaced);
  write_file(dir.file("newer"), {9});
  fs::rename(dir.file("newer"), replaced);
  discard_output(check, replaced.c_str());
  EXPECT_EQ(read_file(replaced), bytes({9}));

  std::string target = dir.file("target.dbc");
  std::string link = dir.file("link.dbc");
  write_file(target, {1});
  if (make_symlink(target, link)) {
    check = write_partial(link);
    discard_output(check, link.c_str());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(target), 0u);
  }

  /* A device or a FIFO made here, never one of the system's. */
#if defined(_WIN32)
  FILE *device = fopen("NUL", "wb");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(check_output(device).regular);
  fclose(device);
#elif defined(__linux__)
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE *pipe = fopen(fifo.c_str(), "r+b"); /* Linux opens a FIFO read-write without waiting */
  ASSERT_NE(pipe, nullptr);
  check = check_output(pipe);
  fclose(pipe);
  EXPECT_FALSE(check.regular);
  discard_output(check, fifo.c_str());
  EXPECT_TRUE(fs::is_fifo(fifo));
#endif
}

/* A DBC file: H header bytes (H at offset 8), 4 padding bytes, stream,
 * then whatever follows. */
bytes dbc_file(size_t header_length, const bytes &stream, size_t extra) {
  bytes file = noise(header_length, 2);
  file[0] = 0x03; /* a DBF's version byte: R's conversions take it for a table's */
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

/* The header length is read low byte first on every machine: H = 0x0123
 * read the other way round would be 0x2301, far beyond these files. */
TEST(HeaderLength, IsLittleEndianInBothDirections) {
  temp_dir dir;
  const size_t h = 0x0123;
  token_writer w(0, 6);
  w.literals(noise(300, 5)).end();
  bytes dbc = dbc_file(h, w.finish(), 0);
  ASSERT_EQ(dbc[8], 0x23);
  ASSERT_EQ(dbc[9], 0x01);
  dbc_run r = run_dbc2dbf(dir, dbc);
  EXPECT_EQ(r.status, 0) << r.message;
  bytes dbf(dbc.begin(), dbc.begin() + h);
  dbf.insert(dbf.end(), w.expected().begin(), w.expected().end());
  EXPECT_EQ(r.output, dbf);

  /* Back again: the first H bytes unchanged, then four bytes of padding. */
  std::string dbf_path = dir.file("h.dbf"), dbc_path = dir.file("h.dbc");
  write_file(dbf_path, dbf);
  ASSERT_EQ(write_dbc_file(dbf_path.c_str(), dbc_path.c_str()).outcome, DBF2DBC_OK);
  bytes again = read_file(dbc_path);
  ASSERT_GT(again.size(), h + 4);
  EXPECT_TRUE(std::equal(dbf.begin(), dbf.begin() + h, again.begin()));
  EXPECT_EQ(bytes(again.begin() + h, again.begin() + h + 4), bytes({0, 0, 0, 0}));
}

/* Opening the output truncates it; naming the input as the output must not
 * destroy the input, in either direction. */
TEST(Dbc2dbf, RefusesToOverwriteItsInput) {
  temp_dir dir;
  bytes file = dbc_file(32, token_writer(0, 6).literals({1, 2, 3}).end().finish(), 0);
  std::string in = dir.file("in.dbc"), link_path = dir.file("alias.dbf");
  write_file(in, file);
  if (!make_symlink(in, link_path)) {
    ASSERT_TRUE(make_hard_link(in, link_path));
  }
  char *in_arg = in.data();
  char *out_arg = link_path.data();
  int status = 0;
  message_buffer m;
  dbc2dbf(&in_arg, &out_arg, &status, &m.pointer);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(m.text().rfind("Error creating output file '" + link_path + "': ", 0), 0u) << m.text();
  EXPECT_EQ(read_file(in), file);

  EXPECT_EQ(write_dbc_file(in.c_str(), link_path.c_str()).outcome, DBF2DBC_OUTPUT_IS_INPUT);
  EXPECT_EQ(read_file(in), file);
}

#if defined(__linux__)
/* Disk room the file holds, whatever its size says. */
uint64_t allocated_bytes(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
}

/* Room is reserved for the records a header promises; when the stream
 * gives fewer, well ended or cut short, the rest is given back, so the DBF
 * holds no disk beyond its bytes. By both routes: the routine writes its
 * output in place, convert_file through a staged file. */
TEST(Dbc2dbf, KeepsNoReservedRoomBeyondItsBytes) {
  token_writer w(0, 6);
  w.literals(noise(100000, 6)); /* enough stream for the promise to stand */
  for (int i = 0; i < 4000; i++) w.match(518, 1);
  w.end();
  const bytes stream = w.finish();
  const size_t h = 64;
  bytes file = dbc_file(h, stream, 0);
  /* 8192 records of 1024 bytes: 8 MB promised, some 2.2 MB given. */
  file[4] = 0x00, file[5] = 0x20, file[6] = 0, file[7] = 0;
  file[10] = 0x00, file[11] = 0x04;
  bytes expected(file.begin(), file.begin() + h);
  expected.insert(expected.end(), w.expected().begin(), w.expected().end());
  constexpr uint64_t slack = 1 << 20; /* the promise exceeds the bytes by 5.8 MB */

  temp_dir dir;
  dbc_run whole = run_dbc2dbf(dir, file);
  EXPECT_EQ(whole.status, 0) << whole.message;
  EXPECT_EQ(whole.output, expected);
  EXPECT_LT(allocated_bytes(dir.file("out.dbf")), expected.size() + slack);

  bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  dbc_run short_run = run_dbc2dbf(dir, cut);
  EXPECT_EQ(short_run.status, 2);
  EXPECT_LT(allocated_bytes(dir.file("out.dbf")), short_run.output.size() + slack);

  std::string staged = dir.file("staged.dbf");
  write_file(dir.file("in.dbc"), file);
  conversion_outcome out = convert_file(conversion_kind::expand_dbc, dir.file("in.dbc").c_str(),
                                        staged.c_str(), nullptr);
  ASSERT_TRUE(out.complete()) << out.message;
  EXPECT_EQ(read_file(staged), expected);
  EXPECT_LT(allocated_bytes(staged), expected.size() + slack);
}
#endif

}  // namespace
