#pragma once

#include <string>
#include <vector>

namespace qor::iface::zubi {

// One operation of IZub or IBitmap as it travels: for tools that show a
// service's operations and the values of its requests and replies.
struct OperationSignature {
  int method = 0;         // its number on the wire
  std::string name;       // "Bitmap.open"
  std::string arguments;  // "OpenMode mode", "" for none
  std::string results;    // "BitmapData data": the return value, then the out-arguments
};

// Every operation, by method number.
std::vector<OperationSignature> OperationSignatures();

// The values of `method`'s in-arguments in a request (the bytes after the
// method number), as "name=value" separated by ", ", texts in double quotes
// and not escaped; "" for a method without any, or none of that number.
// Bytes that end early give the values they hold and then "...", bytes left
// over " +N bytes", bytes that do not decode "(malformed)".
std::string DescribeArguments(int method, const std::vector<unsigned char>& bytes);

// The values of `method`'s results in a reply (the return value, then the
// out-arguments), in the form of DescribeArguments.
std::string DescribeResults(int method, const std::vector<unsigned char>& bytes);

}  // namespace qor::iface::zubi
