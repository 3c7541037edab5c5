/*
 * outcomes.cpp - the names, families and completeness of the outcome
 * kinds, in one table in the enumeration's order.
 */
#include "outcomes.h"

namespace {

struct outcome_entry {
  const char *name;
  const char *family;
  outcome_kind kind;
  bool complete;
};

/* The families: an input that is not there, or not a regular file, cannot
 * be read; a file that is no table has a header that is none; an output
 * that is the input, cannot be made or fills the disk fails as an output. */
constexpr outcome_entry entries[] = {
    {"done", nullptr, outcome_kind::done, true},
    {"unused_bytes", nullptr, outcome_kind::unused_bytes, true},
    {"size", nullptr, outcome_kind::size, true},
    {"missing", "unreadable", outcome_kind::missing, false},
    {"not_regular", "unreadable", outcome_kind::not_regular, false},
    {"unreadable", nullptr, outcome_kind::unreadable, false},
    {"header", nullptr, outcome_kind::header, false},
    {"not_table", "header", outcome_kind::not_table, false},
    {"changed", nullptr, outcome_kind::changed, false},
    {"truncated", nullptr, outcome_kind::truncated, false},
    {"corrupt", nullptr, outcome_kind::corrupt, false},
    {"oversized", nullptr, outcome_kind::oversized, false},
    {"encoding", nullptr, outcome_kind::encoding, false},
    {"same_file", "output", outcome_kind::same_file, false},
    {"unwritable", "output", outcome_kind::unwritable, false},
    {"disk_full", "output", outcome_kind::disk_full, false},
    {"write_failed", "output", outcome_kind::write_failed, false},
    {"memory", nullptr, outcome_kind::memory, false},
    {"stopped", nullptr, outcome_kind::stopped, false},
    {"argument", nullptr, outcome_kind::argument, false},
    {"limit", nullptr, outcome_kind::limit, false},
    {"internal", nullptr, outcome_kind::internal, false},
};

static_assert(sizeof entries / sizeof entries[0] == outcome_kind_count, "every kind has its entry");

constexpr bool in_order(size_t i) {
  return i == outcome_kind_count || (static_cast<size_t>(entries[i].kind) == i && in_order(i + 1));
}
static_assert(in_order(0), "the entries follow the enumeration");

const outcome_entry &entry(outcome_kind kind) { return entries[static_cast<size_t>(kind)]; }

}  // namespace

const char *outcome_name(outcome_kind kind) { return entry(kind).name; }

const char *outcome_family(outcome_kind kind) { return entry(kind).family; }

bool outcome_complete(outcome_kind kind) { return entry(kind).complete; }
