// list, status, introspect, connections, objects, monitor: what the runtime
// itself and the library's table of operations tell of the services.

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "Commands.h"
#include "Output.h"
#include "kep2/ServiceControl.h"
#include "zdl/LineSink.h"
#include "zubi/Operations.h"

namespace zubictl {

using namespace qor::vorkit::kep2;

namespace {

// Used when --calls is not given. The help text of status names this number too, so the two must
// change together.
constexpr int kDefaultRoundTrips = 5;
// Bounds the time status takes and the number of measurements it keeps in memory.
constexpr int kMostRoundTrips = 1000;

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with found left null, and an entry too large for the buffer
  // gives an error. Both fall back to the number, so the caller always has something to print. The
  // name is copied into the returned string before the buffer goes away.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

// The service is named once for every command, by --service before it.
std::string ServiceOf(const Context& context, const Arguments& arguments) {
  // Catches the likely slip of naming the service after the command: for "status FOO" the message
  // spells out "zubictl --service FOO status".
  if (!arguments.Positionals().empty()) {
    arguments.Fail("the service is named with --service before the command: zubictl --service " +
                   arguments.Positionals()[0] + " " + arguments.Command());
  }
  return context.Service();
}

Value Credentials(const PeerCredentials& peer) {
  // The user and group ids are widened to long long because they are unsigned: one above
  // 2147483647 would turn negative as an int.
  return Value::Object({{"pid", static_cast<int>(peer.pid)},
                        {"uid", static_cast<long long>(peer.uid)},
                        {"gid", static_cast<long long>(peer.gid)},
                        {"user", UserName(peer.uid)}});
}

// Null when the service did not say.
Value HandedOver(const ServiceProbe& probe) {
  return probe.socketHandedOver ? Value(*probe.socketHandedOver) : Value();
}

Value Describe(const ServiceProbe& probe) {
  // The fields keep a fixed order. The server, lock_pid and socket_handed_over keys are present
  // even when unknown, with an empty Value, so a reader of the JSON can tell "not known" from a
  // missing key. Only detail is left out when there is nothing to say.
  std::vector<Value::Field> fields{{"service", probe.service}, {"state", StateName(probe.state)}};
  fields.emplace_back("server", probe.server ? Credentials(*probe.server) : Value());
  fields.emplace_back("lock_pid", probe.lockHolder ? Value(static_cast<int>(*probe.lockHolder)) : Value());
  fields.emplace_back("socket", probe.socketPath);
  fields.emplace_back("socket_handed_over", HandedOver(probe));
  if (!probe.detail.empty()) fields.emplace_back("detail", probe.detail);
  return Value::Object(std::move(fields));
}

std::string Dash(const std::optional<int>& number) { return number ? std::to_string(*number) : "-"; }

int List(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  const std::vector<ServiceProbe> probes = ListServices(context.Settings());
  std::vector<Value> services;
  for (const ServiceProbe& probe : probes) services.push_back(Describe(probe));
  // The JSON form is built whichever output was asked for. The function below works from the
  // probes instead and captures them by reference, which holds because Print calls it before
  // returning.
  Value result = Value::Object(
      {{"directory", context.Settings().runtimeDirectory}, {"services", Value::Array(std::move(services))}});
  context.Print(arguments.Flag("--json"), result, [&] {
    std::vector<std::vector<std::string>> rows;
    for (const ServiceProbe& probe : probes) {
      // The serving process comes first and the lock's holder is the second choice. The user is
      // known only for the former, so a lock held by process 412 with no server shows 412 under
      // PID and "-" under USER.
      std::optional<int> pid;
      if (probe.server) {
        pid = static_cast<int>(probe.server->pid);
      } else if (probe.lockHolder) {
        pid = static_cast<int>(*probe.lockHolder);
      }
      rows.push_back({Value(probe.service).Text(), StateName(probe.state), Dash(pid),
                      probe.server ? UserName(probe.server->uid) : "-", Value(probe.socketPath).Text()});
    }
    // A sentence takes the place of a table with headers alone. The JSON form has an empty
    // services array in this case.
    if (rows.empty()) {
      context.Out() << "no services in " << Value(context.Settings().runtimeDirectory).Text() << '\n';
    } else {
      PrintTable(context.Out(), {"SERVICE", "STATE", "PID", "USER", "SOCKET"}, rows);
    }
  });
  return kSuccess;
}

// One decimal is kept: 12345 ns becomes "12.3 us".
std::string Microseconds(long long ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1000.0);
  return text;
}

// Probes the service first, then opens a session for the handshake, and measures calls only if the
// versions match. A service that is not serving ends in an exception with no report printed, while
// a version mismatch still prints the report and shows in the exit status.
int Status(Context& context, const Arguments& arguments) {
  const std::string service = ServiceOf(context, arguments);
  int calls = arguments.IntOption("--calls").value_or(kDefaultRoundTrips);
  // The lower bound matters further down: with no calls, times would be empty and reading its
  // front and its median would be out of range.
  if (calls < 1 || calls > kMostRoundTrips) {
    arguments.Fail("--calls takes 1 to " + std::to_string(kMostRoundTrips));
  }
  ServiceProbe probe = ProbeService(context.Settings(), service);
  // Checked before the session is opened, so that the message can give the state and the detail
  // the probe found rather than only a failed connection.
  if (probe.state != ServiceProbe::State::kServing) {
    throw CallFailed("service " + service + " at " + probe.socketPath + ": " + StateName(probe.state) +
                     (probe.detail.empty() ? "" : " (" + probe.detail + ")"));
  }
  // A session of its own, not the one in the context. In the shell, status therefore makes a new
  // handshake and leaves the shared connection and the objects held on it alone.
  ZubSession session(context.Settings(), service);
  std::vector<Value::Field> fields{{"service", service},
                                   {"socket", probe.socketPath},
                                   {"socket_handed_over", HandedOver(probe)},
                                   {"server", probe.server ? Credentials(*probe.server) : Value()},
                                   {"version", session.ServerVersion()},
                                   {"expected_version", kInterfaceVersion},
                                   {"version_matches", session.VersionMatches()},
                                   {"root_object", session.RootObject()}};
  // Both stay empty when the versions differ, and the human output below uses that to leave out
  // its two lines.
  std::vector<long long> times;
  std::string ripUnitId;
  // No operation is called on a server with another interface version. The JSON then has neither
  // rip_unit_id nor round_trip_ns.
  if (session.VersionMatches()) {
    qor::iface::zubi::IZub& root = session.Root();
    for (int i = 0; i < calls; ++i) {
      // The steady clock does not jump when the system time is set, so a measured time cannot come
      // out negative. The handshake is already done by now and is not part of the figures.
      auto started = std::chrono::steady_clock::now();
      ripUnitId = root.getRipUnitId();
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                          .count());
    }
    // Sorting puts the minimum in front and the median at size / 2. For 5 calls that is index 2,
    // the third value; for 4 calls it is also index 2, the upper of the two middle ones, with no
    // averaging.
    std::sort(times.begin(), times.end());
    fields.emplace_back("rip_unit_id", ripUnitId);
    fields.emplace_back("round_trip_ns", Value::Object({{"calls", calls},
                                                        {"min", times.front()},
                                                        {"median", times[times.size() / 2]}}));
  }
  Value result = Value::Object(std::move(fields));
  context.Print(arguments.Flag("--json"), result, [&] {
    std::string socket = probe.socketPath;
    // Two questions in one optional: whether the service told, then what it told. When it did not,
    // the path stands alone instead of claiming either.
    if (probe.socketHandedOver) {
      socket += *probe.socketHandedOver ? " (handed over by the service manager)" : " (bound by the server)";
    }
    std::vector<Value::Field> lines{{"service", service}, {"socket", socket}};
    if (probe.server) {
      const PeerCredentials& server = *probe.server;
      lines.emplace_back("server", "pid " + std::to_string(server.pid) + ", user " + UserName(server.uid) +
                                       " (uid " + std::to_string(server.uid) + ", gid " + std::to_string(server.gid) +
                                       ")");
    }
    lines.emplace_back("version", session.ServerVersion() + (session.VersionMatches()
                                                                 ? " (matches)"
                                                                 : " (differs from " + std::string(kInterfaceVersion) +
                                                                       ")"));
    lines.emplace_back("root object", session.RootObject());
    // Empty exactly when the versions differ, since at least one call is made otherwise.
    if (!times.empty()) {
      lines.emplace_back("rip unit id", ripUnitId);
      lines.emplace_back("round trip", "min " + Microseconds(times.front()) + ", median " +
                                           Microseconds(times[times.size() / 2]) + " over " +
                                           std::to_string(calls) + " calls");
    }
    PrintFields(context.Out(), lines);
  });
  // Decided after the output, so a script gets the full report together with the failing status.
  return session.VersionMatches() ? kSuccess : kFailed;
}

// Both connections and objects print this value for --json, so the two commands give the same JSON
// and differ only in their tables. A change of a key here changes both.
Value LedgerValue(const std::string& service, const Ledger& ledger) {
  std::vector<Value> connections;
  for (const LedgerConnection& connection : ledger.connections) {
    // The stubs are nested in their connection because an object id has a meaning only on that
    // connection: two connections may each have an object 1.
    std::vector<Value> stubs;
    for (const LedgerStub& stub : connection.stubs) {
      stubs.push_back(Value::Object({{"object", stub.objectId},
                                     {"interface", stub.interfaceName},
                                     {"references", stub.referenceCount}}));
    }
    connections.push_back(Value::Object({{"connection", connection.number},
                                         {"pid", static_cast<int>(connection.peer.pid)},
                                         {"uid", static_cast<long long>(connection.peer.uid)},
                                         {"gid", static_cast<long long>(connection.peer.gid)},
                                         {"program", connection.program},
                                         {"control", connection.control},
                                         {"stubs", Value::Array(std::move(stubs))}}));
  }
  return Value::Object(
      {{"service", service}, {"connections", Value::Array(std::move(connections))}, {"truncated", ledger.truncated}});
}

void NoteTruncated(Context& context, const Ledger& ledger) {
  // For the tables only, where a short list could otherwise pass for the whole. The JSON carries
  // the same fact in its truncated field.
  if (ledger.truncated) context.Out() << "(the service has more connections than one answer holds)\n";
}

std::string Program(const LedgerConnection& connection) { return Value(connection.program).Text(); }

int Connections(Context& context, const Arguments& arguments) {
  const std::string service = ServiceOf(context, arguments);
  // The control object is a temporary and is gone once the ledger has been read, so it is not held
  // while the output is written, even into a slow pipe.
  const Ledger ledger = ServiceControl(context.Settings(), service).ReadLedger();
  context.Print(arguments.Flag("--json"), LedgerValue(service, ledger), [&] {
    std::vector<std::vector<std::string>> rows;
    for (const LedgerConnection& connection : ledger.connections) {
      // The cells follow the order of the headers given to PrintTable below. STUBS is just the
      // number of stubs; the stubs themselves are what objects lists.
      rows.push_back({std::to_string(connection.number), std::to_string(connection.peer.pid),
                      std::to_string(connection.peer.uid), std::to_string(connection.peer.gid),
                      std::to_string(connection.stubs.size()), connection.control ? "control" : "service",
                      Program(connection)});
    }
    PrintTable(context.Out(), {"CONN", "PID", "UID", "GID", "STUBS", "KIND", "PROGRAM"}, rows);
    NoteTruncated(context, ledger);
  });
  return kSuccess;
}

int Objects(Context& context, const Arguments& arguments) {
  const std::string service = ServiceOf(context, arguments);
  const Ledger ledger = ServiceControl(context.Settings(), service).ReadLedger();
  context.Print(arguments.Flag("--json"), LedgerValue(service, ledger), [&] {
    std::vector<std::vector<std::string>> rows;
    // One row for each stub, with the connection's number and process repeated. A connection with
    // objects 0 and 7 takes two rows, and one without stubs takes none, though the JSON still
    // shows it with an empty array.
    for (const LedgerConnection& connection : ledger.connections) {
      for (const LedgerStub& stub : connection.stubs) {
        rows.push_back({std::to_string(connection.number), std::to_string(connection.peer.pid),
                        std::to_string(stub.objectId), Value(stub.interfaceName).Text(),
                        std::to_string(stub.referenceCount), Program(connection)});
      }
    }
    PrintTable(context.Out(), {"CONN", "PID", "OBJECT", "INTERFACE", "REFS", "PROGRAM"}, rows);
    NoteTruncated(context, ledger);
  });
  return kSuccess;
}

// Splits the nanoseconds into whole seconds, shown as local time of day, and the rest, cut to
// microseconds. 1500000123456 ns is 1500 seconds and 123456 ns, so the fraction printed is
// ".000123". The date is not shown.
std::string ClockTime(int64_t timeNs) {
  std::time_t seconds = static_cast<std::time_t>(timeNs / 1000000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(timeNs % 1000000000 / 1000));
  return text;
}

// The event's values as the library's table decodes them, escaped: they are
// the peers' bytes.
struct DecodedValues {
  std::string arguments;
  std::string results;  // for a reply only
};

DecodedValues Decode(const MonitorEvent& event) {
  DecodedValues values;
  values.arguments = zdl::Escaped(qor::iface::zubi::DescribeArguments(event.method, event.arguments));
  // Other outcomes leave results empty. The callers test the outcome again, to tell a reply with
  // nothing to show from no reply at all.
  if (event.outcome == MonitorEvent::Outcome::kReply) {
    values.results = zdl::Escaped(qor::iface::zubi::DescribeResults(event.method, event.results));
  }
  return values;
}

Value EventValue(const MonitorEvent& event) {
  const DecodedValues values = Decode(event);
  // The sizes, times and ids are cast to the widest integer types so that large values are not cut
  // on their way into a Value.
  std::vector<Value::Field> fields{{"time_ns", static_cast<long long>(event.timeNs)},
                                   {"connection", event.connection},
                                   {"request", static_cast<long long>(event.requestId)},
                                   {"operation", event.operation},
                                   {"object", event.objectId},
                                   {"method", event.method},
                                   {"request_bytes", static_cast<long long>(event.requestSize)},
                                   {"reply_bytes", static_cast<long long>(event.replySize)},
                                   {"duration_ns", static_cast<unsigned long long>(event.durationNs)},
                                   {"outcome", OutcomeName(event.outcome)},
                                   {"arguments", values.arguments}};
  // A reply has a results key even when the text is empty, so its absence means that the request
  // did not end in a reply. The error key appears only with an error text.
  if (event.outcome == MonitorEvent::Outcome::kReply) fields.emplace_back("results", values.results);
  if (!event.error.empty()) fields.emplace_back("error", event.error);
  return Value::Object(std::move(fields));
}

// Taken off the wrapping width below, so 4 blanks and 96 characters of text together fill the 100
// columns.
constexpr size_t kIndent = 4;

void PrintIndented(std::ostream& out, const std::string& text) {
  for (const std::string& line : Wrap(text, kColumns - kIndent)) out << std::string(kIndent, ' ') << line << '\n';
}

// A line of what was served, then the decoded values and any error text,
// wrapped and indented, never cut.
void PrintEvent(std::ostream& out, const MonitorEvent& event) {
  // Room for kColumns characters and the terminator: snprintf ends the line there if the numbers
  // are very long. The decoded values do not go through this buffer, so their length is not
  // limited by it.
  char line[kColumns + 1];
  std::snprintf(line, sizeof line, "%s  conn %llu  req %u  obj %d  %u B -> %u B  %.3f ms  %s",
                ClockTime(event.timeNs).c_str(), event.connection, event.requestId, event.objectId,
                event.requestSize, event.replySize, static_cast<double>(event.durationNs) / 1e6,
                OutcomeName(event.outcome));
  out << line << '\n';
  const DecodedValues values = Decode(event);
  std::string call = Value(event.operation).Text() + "(" + values.arguments + ")";
  // The arrow appears only when the reply carried something, so an operation without results ends
  // at its closing parenthesis.
  if (event.outcome == MonitorEvent::Outcome::kReply && !values.results.empty()) call += " -> " + values.results;
  PrintIndented(out, call);
  if (!event.error.empty()) PrintIndented(out, "error: " + Value(event.error).Text());
}

// Whether `operation` ("Bitmap.getInfo") is what --operation names: the
// whole name, the interface ("Bitmap") or the method ("getInfo").
bool OperationMatches(const std::string& operation, const std::string& wanted) {
  // "Bitmap.getInfo" is matched by itself, by "Bitmap" and by "getInfo", but not by "Bitmap.get"
  // or "bitmap": parts are compared whole and with their case. The name is split at the first dot,
  // and a name without one matches only as a whole.
  if (operation == wanted) return true;
  const size_t dot = operation.find('.');
  if (dot == std::string::npos) return false;
  return operation.substr(0, dot) == wanted || operation.substr(dot + 1) == wanted;
}

// Subscribes, then takes batches of events and prints those that pass the filters. The loop has
// two ways out: the number given with --count is reached, or an exception passes through to
// RunCommand.
int Monitor(Context& context, const Arguments& arguments) {
  const std::string service = ServiceOf(context, arguments);
  std::optional<int> count = arguments.IntOption("--count");
  // The options are read and checked before the service is contacted, so a wrong number is
  // reported without a subscription being made.
  if (count && *count < 1) arguments.Fail("--count takes a number from 1");
  // Kept as an optional because 0 is a valid id, that of the root object. The filter below tests
  // whether a value was given, not whether it is nonzero.
  const std::optional<int> object = arguments.IntOption("--object");
  const std::optional<std::string> operation = arguments.Option("--operation");
  const bool json = arguments.Flag("--json");
  ServiceControl control(context.Settings(), service);
  // Must come before the line that announces the monitor: a script may wait for that line and then
  // send the requests it wants to see.
  control.Subscribe();
  // The first line tells that the monitor sees the service from now on.
  if (json) {
    // Flushed at once with endl. The loop then waits for events, and into a pipe this line would
    // otherwise stay in the buffer until the first batch.
    context.Out() << Value::Object({{"monitoring", service}}).Json() << std::endl;
  } else {
    context.Out() << "monitoring service " << service << "; interrupt to stop" << std::endl;
  }
  long long seen = 0;
  for (;;) {
    MonitorBatch batch = control.NextEvents();
    // Reported ahead of the batch's events and whatever the filters are, since nothing tells which
    // requests were lost. Drops do not count towards --count.
    if (batch.dropped != 0) {
      if (json) {
        context.Out() << Value::Object({{"dropped", static_cast<unsigned long long>(batch.dropped)}}).Json() << '\n';
      } else {
        context.Out() << "-- " << batch.dropped << " events dropped: this monitor did not keep up\n";
      }
    }
    for (const MonitorEvent& event : batch.events) {
      // Both filters must pass when both are given. An event skipped here is neither printed nor
      // counted.
      if (object && event.objectId != *object) continue;
      if (operation && !OperationMatches(event.operation, *operation)) continue;
      if (json) {
        context.Out() << EventValue(event).Json() << '\n';
      } else {
        PrintEvent(context.Out(), event);
      }
      // Counted after printing and after the filters: with --object 7 --count 3 the command ends
      // at the third request for object 7, however many others went by. Events left in the batch
      // are not printed. Without --count the test stops at its first half and seen stays 0.
      if (count && ++seen >= *count) {
        context.Out().flush();
        return kSuccess;
      }
    }
    // One flush for a batch rather than one for each event: output still appears promptly, with
    // fewer writes when many requests arrive together.
    context.Out().flush();
  }
}

// Works from the library's own table and contacts no service, so it gives the same answer with
// none running. That is also why it does not ask ServiceOf for a name.
int Introspect(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  const std::vector<qor::iface::zubi::OperationSignature> operations = qor::iface::zubi::OperationSignatures();
  std::vector<Value> entries;
  for (const qor::iface::zubi::OperationSignature& operation : operations) {
    entries.push_back(Value::Object({{"method", operation.method},
                                     {"operation", operation.name},
                                     {"arguments", operation.arguments},
                                     {"results", operation.results}}));
  }
  Value result = Value::Object({{"interface_version", kInterfaceVersion}, {"operations", Value::Array(entries)}});
  context.Print(arguments.Flag("--json"), result, [&] {
    std::vector<std::vector<std::string>> rows;
    for (const qor::iface::zubi::OperationSignature& operation : operations) {
      // An operation without results shows "-" in the table, so that the column is not blank; in
      // the JSON the text stays empty.
      rows.push_back({std::to_string(operation.method), operation.name, "(" + operation.arguments + ")",
                      operation.results.empty() ? "-" : operation.results});
    }
    context.Out() << "interface version " << kInterfaceVersion << '\n';
    PrintTable(context.Out(), {"METHOD", "OPERATION", "ARGUMENTS", "RESULTS"}, rows);
  });
  return kSuccess;
}

}  // namespace

// Appends the entries in the order help shows them. In each, the first set names flags, which
// stand alone, and the second names options, which take a value. RunCommand parses with these sets
// and completion offers them, so whatever a function reads through Flag, Option or IntOption has
// to be declared here as well.
void AddServiceCommands(std::vector<Command>& commands) {
  // The last two members are left at their defaults: the command is available everywhere and has
  // no completion words beyond its flags.
  commands.push_back({"list", "[--json]", "the services in the runtime directory and their state",
                      "Each service with a socket or a lock file in the runtime directory (KEP2_RUNTIME_DIR,\n"
                      "else $XDG_RUNTIME_DIR/kep2, else /tmp/kep2-UID); a directory that is not there or\n"
                      "cannot be read is an error. Columns:\n"
                      "  SERVICE  the service's name\n"
                      "  STATE    serving (its runtime answered), not answering (the socket takes\n"
                      "           connections but nothing answered within half a second: the server\n"
                      "           is stopped or stuck), stale socket (nobody accepts), not running (no\n"
                      "           socket), no access (connecting was refused)\n"
                      "  PID      the serving process as its runtime names it (for a server too old\n"
                      "           to name it, or not answering, the socket's maker as the kernel\n"
                      "           reports it), else the holder of the lock file\n"
                      "  USER     the serving process's user\n"
                      "  SOCKET   the socket's path\n",
                      {"--json"}, {}, List});
  // --calls stands in the second set because a number follows it. After it, completion offers
  // nothing instead of proposing another option.
  commands.push_back({"status", "[--calls N] [--json]",
                      "handshake with the service: version, root object, server, round trip",
                      "Connects to the service and makes the handshake: the interface version the\n"
                      "server announces and whether it is this tool's, the socket (handed over by the\n"
                      "service manager, or bound by the server), the root object (its object id on the\n"
                      "connection), the server process as its runtime names it (for a server too old\n"
                      "to name it, the socket's maker as the kernel reports it), and the round trip of\n"
                      "N calls (5) as min/median. Exit status 1 when the service is not serving or the\n"
                      "versions differ.\n",
                      {"--json"}, {"--calls"}, Status});
  // The column names in this text are those of the table in Introspect and need to change with
  // them.
  commands.push_back({"introspect", "[--json]", "the operations of the interface, with their types",
                      "Every operation of IZub and IBitmap as this tool's library sends it, handshake\n"
                      "and reference counting included. Columns:\n"
                      "  METHOD     the operation's number on the wire (monitor's \"method\")\n"
                      "  OPERATION  interface and operation\n"
                      "  ARGUMENTS  what the request carries, by type and name\n"
                      "  RESULTS    what the reply carries: the return value, then the out-arguments\n"
                      "status tells whether the service speaks the same interface version.\n",
                      {"--json"}, {}, Introspect});
  // Shares its access rule with objects and monitor, which also go through ServiceControl rather
  // than a ZubSession.
  commands.push_back({"connections", "[--json]", "the connections the service serves, by its runtime",
                      "Answered by the service's runtime, for the service's own user and root only.\n"
                      "Columns:\n"
                      "  CONN     the connection's number, as in the service's log lines\n"
                      "  PID, UID, GID  the peer process, as the kernel reports it\n"
                      "  STUBS    objects the service serves to this connection\n"
                      "  KIND     service (a client of the service) or control (a session like this one)\n"
                      "  PROGRAM  the peer process's name, empty when it is gone\n",
                      {"--json"}, {}, Connections});
  // The object ids listed here are what --object of monitor takes, with the limit that the filter
  // does not look at the connection: an id used on two connections shows the requests of both.
  commands.push_back({"objects", "[--json]", "the objects each connection of the service holds",
                      "Answered by the service's runtime, for the service's own user and root only: one\n"
                      "line per stub. Columns:\n"
                      "  CONN, PID  the connection and its peer process, as in connections\n"
                      "  OBJECT     the object's id on that connection (monitor's \"obj\"); 0 is the root\n"
                      "  INTERFACE  Zub or Bitmap\n"
                      "  REFS       references the service has handed to the peer and not had back;\n"
                      "             the object goes when they are all released\n"
                      "  PROGRAM    the peer process's name\n",
                      {"--json"}, {}, Objects});
  // Left out of the shell, where it would hold the prompt: without --count its loop does not
  // return. FindCommand does not see it there, so typing it gives the unknown command message, and
  // neither the shell's help nor its completion lists it.
  commands.push_back({"monitor", "[--object ID] [--operation NAME] [--count N] [--json]",
                      "the requests the service serves, with their values",
                      "Streams the requests the service serves until interrupted (or N of them): a line\n"
                      "of time, connection, request id, object, request and reply sizes, duration and\n"
                      "outcome, then the operation with its decoded arguments and results (from the\n"
                      "first 256 bytes of each message; \"...\" where they end) and any error text in\n"
                      "full, wrapped. --object keeps the requests for one object id, --operation those\n"
                      "of one operation (Bitmap.getInfo), method (getInfo) or interface (Bitmap). The\n"
                      "service keeps events for a slow monitor up to a bound and then drops them, which\n"
                      "the monitor reports. Same access rule as connections.\n",
                      {"--json"}, {"--count", "--object", "--operation"}, Monitor, Command::Where::kOutsideShell});
}

}  // namespace zubictl
