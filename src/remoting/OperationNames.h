#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "remoting/CallFrame.h"
#include "remoting/PrimitiveMarshallers.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/BitmapMarshaller.h"
#include "zubi/FileInfo.h"
#include "zubi/OpenMode.h"
#include "zubi/ThumbnailInfo.h"
#include "zubi/ToString.h"
#include "zubi/ZubMarshaller.h"

namespace qor::iface::zubi::remoting {

// What an operation carries: the marshallers of its results (return value
// first, then the out-arguments) and of its in-arguments, in declaration
// order. The stubs serve each interface operation with its signature (the
// handshake and the releases by hand, in the forms given here), so the table
// below describes what is on the wire; the back-to-back tests hold the
// proxies to the same forms.
template <class ResultList, class... ArgumentMarshallers>
struct Signature {};

namespace signatures {
using Handshake = Signature<Results<ZubMarshaller, StringMarshaller>>;
using Release = Signature<Results<>, Int32Marshaller>;
using AddReference = Signature<Results<>>;
using Attach = Signature<Results<BitmapMarshaller>, Int32Marshaller, StringMarshaller>;
using Create = Signature<Results<BitmapMarshaller, Int32Marshaller, StringMarshaller>, BitmapInfoMarshaller>;
using GetRipUnitId = Signature<Results<StringMarshaller>>;
using GetInfo = Signature<Results<BitmapInfoMarshaller>>;
using Available = Signature<Results<BoolMarshaller>>;
using Open = Signature<Results<BitmapDataMarshaller>, OpenModeMarshaller>;
using OpenFile = Signature<Results<FileInfoMarshaller>, OpenModeMarshaller>;
using CreateThumbnail = Signature<Results<Int32Marshaller>>;
using SubmitThumbnailInfo = Signature<Results<>, ThumbnailInfoMarshaller>;
using Notify = Signature<Results<>>;
}  // namespace signatures

// Serve (CallFrame.h) with an operation's signature.
template <class ResultList, class... ArgumentMarshallers, class Operation>
std::shared_ptr<ByteStream> ServeAs(Signature<ResultList, ArgumentMarshallers...>, std::shared_ptr<ByteStream> request,
                                    const std::shared_ptr<ConnectionHandler>& connection, Operation&& operation) {
  return Serve<ResultList, ArgumentMarshallers...>(std::move(request), connection, std::forward<Operation>(operation));
}

// The type of a value on the wire, as a reader of the interface names it,
// and the text of a value taken from a message.
template <class Marshaller>
struct WireType;

template <class Marshaller>
struct ValueText {
  static std::string Read(ByteStream& message) { return ToString(Marshaller::Take(message)); }
};

// An enumerator's name, or the number of a value no enumerator has.
template <class Marshaller, class Enumeration>
struct EnumerationText {
  static std::string Read(ByteStream& message) {
    const Enumeration value = Marshaller::Take(message);
    const std::string text = ToString(value);
    if (TryFromString<Enumeration>(text)) return text;
    return std::string(WireType<Marshaller>::kName) + "(" + std::to_string(static_cast<int>(value)) + ")";
  }
};

// A reference is its object identifier; -1 stands for none.
template <class Marshaller>
struct ReferenceText {
  static std::string Read(ByteStream& message) {
    const int objectId = Int32Marshaller::Take(message);
    return objectId == -1 ? "null" : std::string(WireType<Marshaller>::kName) + " object " + std::to_string(objectId);
  }
};

template <>
struct WireType<Int32Marshaller> : ValueText<Int32Marshaller> {
  static constexpr const char* kName = "int";
};
template <>
struct WireType<BoolMarshaller> {
  static constexpr const char* kName = "bool";
  static std::string Read(ByteStream& message) { return BoolMarshaller::Take(message) ? "true" : "false"; }
};
template <>
struct WireType<StringMarshaller> {
  static constexpr const char* kName = "string";
  static std::string Read(ByteStream& message) { return '"' + StringMarshaller::Take(message) + '"'; }
};
template <>
struct WireType<OpenModeMarshaller> : EnumerationText<OpenModeMarshaller, OpenMode> {
  static constexpr const char* kName = "OpenMode";
};
template <>
struct WireType<BitmapInfoMarshaller> : ValueText<BitmapInfoMarshaller> {
  static constexpr const char* kName = "BitmapInfo";
};
template <>
struct WireType<BitmapDataMarshaller> : ValueText<BitmapDataMarshaller> {
  static constexpr const char* kName = "BitmapData";
};
template <>
struct WireType<FileInfoMarshaller> : ValueText<FileInfoMarshaller> {
  static constexpr const char* kName = "FileInfo";
};
template <>
struct WireType<ThumbnailInfoMarshaller> : ValueText<ThumbnailInfoMarshaller> {
  static constexpr const char* kName = "ThumbnailInfo";
};
template <>
struct WireType<BitmapMarshaller> : ReferenceText<BitmapMarshaller> {
  static constexpr const char* kName = "Bitmap";
};
template <>
struct WireType<ZubMarshaller> : ReferenceText<ZubMarshaller> {
  static constexpr const char* kName = "Zub";
};

// One operation: its name, the names of its arguments and of its results
// (", " between them), and its signature's types and readers.
struct OperationEntry {
  const char* name;
  const char* argumentNames;
  const char* resultNames;
  std::vector<std::string> (*argumentTypes)();
  std::vector<std::string> (*resultTypes)();
  // Appends the text of each value read; throws vorkit::kep2::ReadPastEnd
  // when the message ends early.
  void (*readArguments)(ByteStream& message, std::vector<std::string>& values);
  void (*readResults)(ByteStream& message, std::vector<std::string>& values);
};

template <class... Marshallers>
std::vector<std::string> TypeList() {
  return {WireType<Marshallers>::kName...};
}

template <class... Marshallers>
void ReadValues(ByteStream& message, std::vector<std::string>& values) {
  (values.push_back(WireType<Marshallers>::Read(message)), ...);
}

template <class Signature>
struct EntryOf;

template <class... ResultMarshallers, class... ArgumentMarshallers>
struct EntryOf<Signature<Results<ResultMarshallers...>, ArgumentMarshallers...>> {
  static constexpr OperationEntry Make(const char* name, const char* argumentNames, const char* resultNames) {
    return {name,
            argumentNames,
            resultNames,
            &TypeList<ArgumentMarshallers...>,
            &TypeList<ResultMarshallers...>,
            &ReadValues<ArgumentMarshallers...>,
            &ReadValues<ResultMarshallers...>};
  }
};

template <class Signature>
constexpr OperationEntry Entry(const char* name, const char* argumentNames = "", const char* resultNames = "") {
  return EntryOf<Signature>::Make(name, argumentNames, resultNames);
}

// Every operation, indexed by its method number: the one sequence of numbers
// over the library, IZub's block (0 to 5) then IBitmap's (6 to 15).
inline constexpr OperationEntry kOperations[] = {
    Entry<signatures::Handshake>("Zub.handshake", "", "root, interfaceVersion"),
    Entry<signatures::Release>("Zub.release", "references"),
    Entry<signatures::AddReference>("Zub.addReference"),
    Entry<signatures::Attach>("Zub.attach", "bitmapId, ripUnitId", "bitmap"),
    Entry<signatures::Create>("Zub.create", "info", "bitmap, bitmapId, ripUnitId"),
    Entry<signatures::GetRipUnitId>("Zub.getRipUnitId", "", "ripUnitId"),
    Entry<signatures::Release>("Bitmap.release", "references"),
    Entry<signatures::AddReference>("Bitmap.addReference"),
    Entry<signatures::GetInfo>("Bitmap.getInfo", "", "info"),
    Entry<signatures::GetInfo>("Bitmap.getCompressedInfo", "", "info"),
    Entry<signatures::Available>("Bitmap.available", "", "available"),
    Entry<signatures::Open>("Bitmap.open", "mode", "data"),
    Entry<signatures::OpenFile>("Bitmap.openFile", "mode", "file"),
    Entry<signatures::CreateThumbnail>("Bitmap.createThumbnail", "", "result"),
    Entry<signatures::SubmitThumbnailInfo>("Bitmap.submitThumbnailInfo", "info"),
    Entry<signatures::Notify>("Bitmap.notify"),
};

inline constexpr int kOperationCount = static_cast<int>(std::size(kOperations));

// The entry of `method`, or null for a number no operation has.
constexpr const OperationEntry* FindOperation(int method) {
  return method >= 0 && method < kOperationCount ? &kOperations[method] : nullptr;
}

// The name of `method`, or null for a number no operation has.
constexpr const char* OperationName(int method) {
  return method >= 0 && method < kOperationCount ? kOperations[method].name : nullptr;
}

}  // namespace qor::iface::zubi::remoting
