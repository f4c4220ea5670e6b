/*
 * Keeps a message's bytes inside the object while they fit and on the heap otherwise, makes
 * messages from a size or from given bytes, and words the errors for running past the end.
 */
#include "kep2/ByteStream.h"

#include <string>

namespace qor::vorkit::kep2 {

ReadPastEnd::ReadPastEnd(unsigned int requested, unsigned int remaining)
    : std::out_of_range("message read past its end: " + std::to_string(requested) + " bytes asked, " +
                        std::to_string(remaining) + " left"),
      requested_(requested),
      remaining_(remaining) {}

WritePastEnd::WritePastEnd(unsigned int requested, unsigned int remaining)
    : std::length_error("message written past its size: " + std::to_string(requested) + " bytes written, " +
                        std::to_string(remaining) + " left") {}

// A capacity of exactly kInlineCapacity still uses the inline array; one byte more allocates.
ByteStream::ByteStream(unsigned int capacity)
    : buffer_(capacity <= kInlineCapacity ? inline_ : new unsigned char[capacity]), capacity_(capacity) {}

ByteStream::~ByteStream() {
  // The pointer itself records ownership: only a buffer other than inline_ came from new[].
  if (buffer_ != inline_) delete[] buffer_;
}

std::shared_ptr<ByteStream> ByteStream::Make(int size) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (size < 0) throw std::length_error("message size " + std::to_string(size) + " is negative");
  return std::make_shared<ByteStream>(static_cast<unsigned int>(size));
}

std::shared_ptr<ByteStream> ByteStream::FromBytes(const std::vector<unsigned char>& bytes) {
  auto stream = std::make_shared<ByteStream>(static_cast<unsigned int>(bytes.size()));
  stream->Write(bytes.data(), static_cast<unsigned int>(bytes.size()));
  return stream;
}

}  // namespace qor::vorkit::kep2
