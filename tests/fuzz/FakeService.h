#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "TemporaryDirectory.h"
#include "kep2/Transport.h"
#include "kep2/UnixSocketSettings.h"

namespace zubi_fuzz {

// The answers of a fake service, each a control byte and a chunk:
//
//   control bit 0   the chunk is the whole frame, header included
//   control bit 1   otherwise: kind from bits 4-7 instead of the expected one
//   control bit 2   otherwise: the request id of the next request
//   control bit 3   sent 10 ms late, after a caller with a short deadline
//                   has given up; Cancel frames get no answer
using Answers = std::vector<std::pair<uint8_t, Bytes>>;

// The rest of the input, as answers.
Answers ReadAnswers(FuzzInput& input);

// A socket listening as service ZUBI in a private runtime directory, made
// the process connector's transport while it lives.
class FakeService {
 public:
  FakeService();
  ~FakeService();

  const qor::vorkit::kep2::UnixSocketSettings& Settings() const { return settings_; }
  // Accepts one connection and answers its setup and each awaited request
  // with the next answer, until the answers run out or no request comes for
  // a while (the client waits for a reply that will not come); then closes.
  void ServeOne(Answers answers);
  // ServeOne on a thread of its own while `client` runs.
  template <class Client>
  void ServeWhile(Answers answers, Client client) {
    std::thread server([this, answers = std::move(answers)]() mutable { ServeOne(std::move(answers)); });
    client();
    server.join();
  }

 private:
  zubi_test::TemporaryDirectory directory_;
  qor::vorkit::kep2::UnixSocketSettings settings_;
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
  int listener_ = -1;
};

}  // namespace zubi_fuzz
