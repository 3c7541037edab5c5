/*
 * record_census.h - what the data after a DBF header holds, counted as it
 * goes by, whoever reads it.
 *
 * A header's record count is a claim: some writers leave it at 0, and a
 * damaged stream can expand to more or fewer bytes than it promises. The
 * census walks the record boundaries of the bytes it is handed (a flag byte,
 * then the fields) and says how many whole records there are, whether an
 * end byte (0x1A) closed them, and what is left: every reader and every
 * conversion that counts records counts them here, so that one file gets
 * one verdict from all of them.
 *
 * Records end at the first record boundary at or after the header's count
 * that holds the end byte, or where the data ends; an end byte before the
 * header's count is taken as such only when it is the data's last byte,
 * since a damaged record may begin with any byte. Whatever follows an end
 * byte is no record.
 */
#ifndef QUILLMERE_DBF_RECORD_CENSUS_H
#define QUILLMERE_DBF_RECORD_CENSUS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace dbf {

/* How the data stands against its header's count, once it has ended. */
enum class data_fit {
  exact,     /* the records the header promises */
  more,      /* whole records, more than the header promises */
  fewer,     /* whole records, fewer than the header promises */
  misaligned /* not whole records: some are out of place from some point on */
};

constexpr uint64_t no_record = UINT64_MAX;

class record_census {
 public:
  record_census(uint64_t header_records, uint32_t record_length);

  /* The next bytes of the data after the header. */
  void take(const unsigned char *bytes, size_t count);

  /* The data has ended: a last byte 0x1A after whole records is the end
   * byte, wherever it stands. */
  void finish();

  /* Whole records before the end byte, or the end of the data. */
  uint64_t records() const { return records_; }
  bool end_byte() const { return ended_; }
  uint64_t bytes_after_end() const { return after_end_; }
  /* Bytes of a last record cut short (none once an end byte was found). */
  uint32_t partial() const { return ended_ ? 0 : in_record_; }
  /* The first record (0-based) whose first byte is neither the flag of a
   * record (a space) nor that of a deleted one ('*'): where records out of
   * place show, at the latest. */
  uint64_t first_unflagged() const { return first_unflagged_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t header_records() const { return header_records_; }

  data_fit fit() const;

 private:
  uint64_t header_records_;
  uint32_t record_length_;
  uint64_t records_ = 0;
  uint32_t in_record_ = 0; /* bytes of the record being taken */
  bool ended_ = false;
  bool maybe_end_ = false; /* the record being taken began with 0x1A */
  uint64_t after_end_ = 0;
  uint64_t first_unflagged_ = no_record;
  uint64_t bytes_ = 0;
};

/* How the data differs from its header's count, in the words of every
 * message about it (": its data holds 120 records", ...); empty when it
 * does not. */
std::string difference(const record_census &census);

}  // namespace dbf

#endif
