/*
 * callbacks.cpp - the recording source and sink.
 */
#include "callbacks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/codec.h"

namespace quillmere_test {

// With no fixed size and no schedule, each call asks for everything left, so the whole input
// arrives in one block.
block_source::block_source(bytes data) : data_(std::move(data)), fixed_(0) {}

block_source::block_source(bytes data, std::size_t block_size)
    : data_(std::move(data)), fixed_(block_size) {
  if (block_size == 0) throw std::invalid_argument("block size 0");
}

block_source::block_source(bytes data, std::vector<std::size_t> sizes)
    : data_(std::move(data)), sizes_(std::move(sizes)) {
  for (std::size_t n : sizes_)
    if (n == 0) throw std::invalid_argument("block size 0");
}

uint32_t block_source::read(void *context, const unsigned char **block) {
  return static_cast<block_source *>(context)->next_block(block);
}

// A call's block size comes from fixed_ when it is set. Otherwise it comes from sizes_[index],
// where index is the number of earlier calls, and once the schedule runs out it is the rest of the
// data. Example: 10 bytes with sizes {3, 4} give 3, 4, 3, then 0. With fixed_ 4 they give 4, 4, 2,
// then 0.
uint32_t block_source::next_block(const unsigned char **block) {
  /* The previous block is no longer the decoder's: spoil it, then free it. */
  if (current_) std::memset(current_.get(), 0xA5, current_size_);
  current_.reset();
  current_size_ = 0;

  std::size_t left = data_.size() - position_;
  std::size_t want = left;
  std::size_t index = results_.size();
  if (fixed_ > 0)
    want = fixed_;
  else if (index < sizes_.size())
    want = sizes_[index];
  std::size_t n = std::min(want, left);

  if (n > 0) {
    current_.reset(new unsigned char[n]);
    std::memcpy(current_.get(), data_.data() + position_, n);
    current_size_ = n;
    position_ += n;
  }
  *block = current_.get();
  results_.push_back(static_cast<uint32_t>(n));
  return static_cast<uint32_t>(n);
}

int recording_sink::write(void *context, const unsigned char *data, uint32_t count) {
  recording_sink *self = static_cast<recording_sink *>(context);
  // The address is compared only from the second call on, so a single call always counts as one
  // address.
  if (!self->sizes_.empty() && data != self->address_) self->one_address_ = false;
  self->address_ = data;
  if (self->watch_ != nullptr) self->seen_.push_back(self->watch_->calls());
  int index = static_cast<int>(self->sizes_.size());
  self->sizes_.push_back(count);
  // The failing call's count is still recorded in sizes_, but its bytes are not added to
  // received_, and it returns 1.
  if (index == self->fail_at_) return 1;
  self->received_.insert(self->received_.end(), data, data + count);
  return 0;
}

namespace {

// The sink here never fails and watches no source.
blast_run run(block_source &source) {
  recording_sink sink;
  int status = blast(block_source::read, &source, recording_sink::write, &sink);
  return {status, sink.sizes(), sink.received(), source.calls(), source.handed_out()};
}

}  // namespace

blast_run run_blast(const bytes &input, std::vector<std::size_t> sizes) {
  block_source source(input, std::move(sizes));
  return run(source);
}

blast_run run_blast_blocks(const bytes &input, std::size_t block_size) {
  block_source source(input, block_size);
  return run(source);
}

implode_run run_implode(const bytes &input, std::size_t block_size, int fail_at) {
  block_source source(input, block_size);
  recording_sink sink(fail_at);
  int status = implode(block_source::read, &source, recording_sink::write, &sink);
  // The source's per-call results are returned so tests can check how implode drew its input.
  return {status, sink.received(), sink.sizes(), source.results()};
}

}  // namespace quillmere_test
