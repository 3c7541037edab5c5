/*
 * sample_data.cpp - the generators.
 */
#include "sample_data.h"

#include <stdexcept>
#include <string>

#include "lcg.h"

namespace quillmere_test {

namespace {

void append(bytes &out, const std::string &s) { out.insert(out.end(), s.begin(), s.end()); }

std::string padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string digits(lcg &g, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width; i++) s += static_cast<char>('0' + g.below(10));
  return s;
}

/* Lyndon words of length 1 and 2 in order, concatenated: the prefer-lowest
 * de Bruijn sequence of order 2 over 256 symbols. */
bytes de_bruijn_pairs() {
  bytes out;
  for (unsigned a = 0; a < 256; a++) {
    out.push_back(static_cast<unsigned char>(a));
    for (unsigned b = a + 1; b < 256; b++) {
      out.push_back(static_cast<unsigned char>(a));
      out.push_back(static_cast<unsigned char>(b));
    }
  }
  /* Cyclic: the wrap-around pair (255, 0) is made linear by repeating the
   * first byte. */
  out.push_back(0);
  return out;
}

}  // namespace

bytes text_like(std::size_t n, uint32_t seed) {
  static const char *const words[] = {
      "the",   "patient", "was",     "admitted", "with",  "fever",  "and",   "cough",
      "no",    "history", "of",      "travel",   "daily", "dose",   "mg",    "discharged",
      "after", "three",   "days",    "clinic",   "ward",  "notes",  "stable", "follow-up"};
  lcg g{seed};
  bytes out;
  while (out.size() < n) {
    append(out, words[g.below(sizeof words / sizeof words[0])]);
    out.push_back(g.below(12) == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

bytes run_heavy(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes out;
  while (out.size() < n) {
    unsigned char value = static_cast<unsigned char>("\x20\x30\x00\xff\x2d"[g.below(5)]);
    std::size_t length = 1 + (g.below(4) ? g.below(40) : g.below(2000));
    out.insert(out.end(), length, value);
  }
  out.resize(n);
  return out;
}

bytes record_like(std::size_t n, uint32_t seed) {
  static const char *const names[] = {"MARIA",  "JOSE",   "ANA",  "JOAO", "FRANCISCA",
                                      "ANTONIO", "ADRIANA", "PAULO", "",    "LUCAS"};
  static const char *const causes[] = {"A09", "J18", "I21", "E11", "O80", "K35"};
  lcg g{seed};
  bytes out;
  while (out.size() < n) {
    out.push_back(' '); /* not deleted */
    append(out, "35" + digits(g, 4));                         /* municipality */
    /* Each draw in its own statement: the operands of + are not
     * evaluated in a fixed order, and the data must not depend on the
     * compiler. */
    std::string year = std::to_string(10 + g.below(16));
    std::string month = std::to_string(1 + g.below(9));
    std::string day = std::to_string(g.below(10));
    append(out, "20" + year + "0" + month + "1" + day);
    append(out, padded(std::to_string(g.below(100)), 3));     /* age */
    out.push_back("MFI"[g.below(3)]);                          /* sex */
    append(out, padded(causes[g.below(6)], 4));
    append(out, padded(names[g.below(10)], 20));
    append(out, padded(g.below(5) ? digits(g, 1 + g.below(6)) : "", 10)); /* value */
  }
  out.resize(n);
  return out;
}

bytes distinct_pairs(std::size_t n) {
  static const bytes all = de_bruijn_pairs();
  if (n > all.size()) throw std::invalid_argument("distinct_pairs: at most 65537 bytes");
  return bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace quillmere_test
