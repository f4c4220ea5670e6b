/*
 * Renders the operation table and raw message bytes as readable text. Signatures pair each type
 * with a name, and messages are decoded into name=value lists. Both split the table's name list
 * with Names and match by position.
 */
#include "zubi/Operations.h"

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "remoting/OperationNames.h"

namespace qor::iface::zubi {
namespace {

// Splits only at a comma followed by a space, so "a, b" gives two names. An empty list gives no
// names, not one empty name.
std::vector<std::string> Names(const char* list) {
  std::vector<std::string> names;
  std::string text = list;
  for (size_t at = 0; !text.empty() && at <= text.size();) {
    const size_t end = text.find(", ", at);
    names.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return names;
}

// Types beyond the end of the name list stand alone: int and bool with the list "a" give "int a,
// bool".
std::string Declaration(const std::vector<std::string>& types, const char* nameList) {
  const std::vector<std::string> names = Names(nameList);
  std::string text;
  for (size_t i = 0; i < types.size(); ++i) {
    text += (i == 0 ? "" : ", ") + types[i];
    if (i < names.size()) text += " " + names[i];
  }
  return text;
}

using Reader = void (*)(ByteStream&, std::vector<std::string>&);

// The reader appends to values, so whatever it had added before the message ran out is still
// shown. One value named a, then a cut, gives "a=1 ...", and a cut before any value gives "...".
std::string Describe(Reader read, const char* nameList, const std::vector<unsigned char>& bytes) {
  std::shared_ptr<ByteStream> message = ByteStream::FromBytes(bytes);
  std::vector<std::string> values;
  bool cut = false;
  try {
    read(*message, values);
  } catch (const vorkit::kep2::ReadPastEnd&) {
    cut = true;
  } catch (const std::exception&) {
    return "(malformed)";
  }
  const std::vector<std::string> names = Names(nameList);
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + (i < names.size() ? names[i] + "=" : std::string()) + values[i];
  }
  if (cut) return text + (text.empty() ? "..." : " ...");
  // Bytes left after a complete read are counted, not decoded: 3 left over add " +3 bytes".
  if (message->Remaining() != 0) text += " +" + std::to_string(message->Remaining()) + " bytes";
  return text;
}

}  // namespace

std::vector<OperationSignature> OperationSignatures() {
  std::vector<OperationSignature> all;
  for (int method = 0; method < remoting::kOperationCount; ++method) {
    // The position in the table serves as the method number.
    const remoting::OperationEntry& entry = remoting::kOperations[method];
    all.push_back({method, entry.name, Declaration(entry.argumentTypes(), entry.argumentNames),
                   Declaration(entry.resultTypes(), entry.resultNames)});
  }
  return all;
}

std::string DescribeArguments(int method, const std::vector<unsigned char>& bytes) {
  const remoting::OperationEntry* entry = remoting::FindOperation(method);
  // A number without a table entry gives an empty string, the same text as a message with no
  // values and no bytes left.
  return entry != nullptr ? Describe(entry->readArguments, entry->argumentNames, bytes) : std::string();
}

std::string DescribeResults(int method, const std::vector<unsigned char>& bytes) {
  const remoting::OperationEntry* entry = remoting::FindOperation(method);
  return entry != nullptr ? Describe(entry->readResults, entry->resultNames, bytes) : std::string();
}

}  // namespace qor::iface::zubi
