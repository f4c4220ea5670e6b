// list, status, connections, objects, monitor: what the runtime itself tells
// of the services in the runtime directory.

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "Commands.h"
#include "Output.h"
#include "kep2/ServiceControl.h"

namespace zubictl {

using namespace qor::vorkit::kep2;

namespace {

constexpr int kDefaultRoundTrips = 5;
constexpr int kMostRoundTrips = 1000;

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string ServiceArgument(const Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 1);
  return arguments.Positionals().empty() ? context.Service() : arguments.Positionals()[0];
}

Value Credentials(const PeerCredentials& peer) {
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
  std::vector<Value::Field> fields{{"service", probe.service}, {"state", StateName(probe.state)}};
  fields.emplace_back("server", probe.server ? Credentials(*probe.server) : Value());
  fields.emplace_back("lock_pid", probe.lockHolder ? Value(static_cast<int>(*probe.lockHolder)) : Value());
  fields.emplace_back("socket", probe.socketPath);
  fields.emplace_back("socket_handed_over", HandedOver(probe));
  if (!probe.detail.empty()) fields.emplace_back("detail", probe.detail);
  return Value::Object(std::move(fields));
}

std::string Dash(const Value& value) { return value.GetKind() == Value::Kind::kNull ? "-" : value.Text(); }

int List(Context& context, const Arguments& arguments) {
  arguments.ExpectPositionals(0, 0);
  std::vector<Value> services;
  for (const ServiceProbe& probe : ListServices(context.Settings())) services.push_back(Describe(probe));
  Value result = Value::Object(
      {{"directory", context.Settings().runtimeDirectory}, {"services", Value::Array(std::move(services))}});
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    std::vector<std::vector<std::string>> rows;
    for (const Value& service : value["services"].Elements()) {
      const Value& server = service["server"];
      rows.push_back({service["service"].Text(), service["state"].Text(),
                      Dash(server.GetKind() == Value::Kind::kNull ? service["lock_pid"] : server["pid"]),
                      Dash(server["user"]), service["socket"].Text()});
    }
    if (rows.empty()) {
      context.Out() << "no services in " << value["directory"].Text() << '\n';
    } else {
      PrintTable(context.Out(), {"SERVICE", "STATE", "PID", "USER", "SOCKET"}, rows);
    }
  });
  return kSuccess;
}

std::string Microseconds(long long ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1000.0);
  return text;
}

int Status(Context& context, const Arguments& arguments) {
  const std::string service = ServiceArgument(context, arguments);
  int calls = arguments.IntOption("--calls").value_or(kDefaultRoundTrips);
  if (calls < 1 || calls > kMostRoundTrips) {
    arguments.Fail("--calls takes 1 to " + std::to_string(kMostRoundTrips));
  }
  ServiceProbe probe = ProbeService(context.Settings(), service);
  if (probe.state != ServiceProbe::State::kServing) {
    throw CallFailed("service " + service + " at " + probe.socketPath + ": " + StateName(probe.state) +
                     (probe.detail.empty() ? "" : " (" + probe.detail + ")"));
  }
  ZubSession session(context.Settings(), service);
  std::vector<Value::Field> fields{{"service", service},
                                   {"socket", probe.socketPath},
                                   {"socket_handed_over", HandedOver(probe)},
                                   {"server", probe.server ? Credentials(*probe.server) : Value()},
                                   {"version", session.ServerVersion()},
                                   {"expected_version", kInterfaceVersion},
                                   {"version_matches", session.VersionMatches()},
                                   {"root_object", session.RootObject()}};
  std::vector<long long> times;
  if (session.VersionMatches()) {
    qor::iface::zubi::IZub& root = session.Root();
    std::string ripUnitId;
    for (int i = 0; i < calls; ++i) {
      auto started = std::chrono::steady_clock::now();
      ripUnitId = root.getRipUnitId();
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                          .count());
    }
    std::sort(times.begin(), times.end());
    fields.emplace_back("rip_unit_id", ripUnitId);
    fields.emplace_back("round_trip_ns", Value::Object({{"calls", calls},
                                                        {"min", times.front()},
                                                        {"median", times[times.size() / 2]}}));
  }
  Value result = Value::Object(std::move(fields));
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    const Value& server = value["server"];
    const Value& handedOver = value["socket_handed_over"];
    std::string socket = value["socket"].Text();
    if (handedOver.GetKind() != Value::Kind::kNull) {
      socket += handedOver.Text() == "yes" ? " (handed over by the service manager)" : " (bound by the server)";
    }
    std::vector<Value::Field> lines{{"service", value["service"]}, {"socket", socket}};
    if (server.GetKind() != Value::Kind::kNull) {
      lines.emplace_back("server", "pid " + server["pid"].Text() + ", user " + server["user"].Text() + " (uid " +
                                       server["uid"].Text() + ", gid " + server["gid"].Text() + ")");
    }
    lines.emplace_back("version", value["version"].Text() + (session.VersionMatches()
                                                                 ? " (matches)"
                                                                 : " (differs from " + std::string(kInterfaceVersion) +
                                                                       ")"));
    lines.emplace_back("root object", value["root_object"]);
    if (!times.empty()) {
      lines.emplace_back("rip unit id", value["rip_unit_id"]);
      lines.emplace_back("round trip", "min " + Microseconds(times.front()) + ", median " +
                                           Microseconds(times[times.size() / 2]) + " over " +
                                           std::to_string(calls) + " calls");
    }
    PrintFields(context.Out(), lines);
  });
  return session.VersionMatches() ? kSuccess : kFailed;
}

Value LedgerValue(const std::string& service, const Ledger& ledger) {
  std::vector<Value> connections;
  for (const LedgerConnection& connection : ledger.connections) {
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

void NoteTruncated(Context& context, const Value& value) {
  if (value["truncated"].Text() == "yes") context.Out() << "(the service has more connections than one answer holds)\n";
}

int Connections(Context& context, const Arguments& arguments) {
  const std::string service = ServiceArgument(context, arguments);
  Value result = LedgerValue(service, ServiceControl(context.Settings(), service).ReadLedger());
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    std::vector<std::vector<std::string>> rows;
    for (const Value& connection : value["connections"].Elements()) {
      rows.push_back({connection["connection"].Text(), connection["pid"].Text(), connection["uid"].Text(),
                      connection["gid"].Text(), std::to_string(connection["stubs"].Elements().size()),
                      connection["control"].Text() == "yes" ? "control" : "service",
                      connection["program"].Text()});
    }
    PrintTable(context.Out(), {"CONN", "PID", "UID", "GID", "STUBS", "KIND", "PROGRAM"}, rows);
    NoteTruncated(context, value);
  });
  return kSuccess;
}

int Objects(Context& context, const Arguments& arguments) {
  const std::string service = ServiceArgument(context, arguments);
  Value result = LedgerValue(service, ServiceControl(context.Settings(), service).ReadLedger());
  context.Print(arguments.Flag("--json"), result, [&](const Value& value) {
    std::vector<std::vector<std::string>> rows;
    for (const Value& connection : value["connections"].Elements()) {
      for (const Value& stub : connection["stubs"].Elements()) {
        rows.push_back({connection["connection"].Text(), connection["pid"].Text(), stub["object"].Text(),
                        stub["interface"].Text(), stub["references"].Text(), connection["program"].Text()});
      }
    }
    PrintTable(context.Out(), {"CONN", "PID", "OBJECT", "INTERFACE", "REFS", "PROGRAM"}, rows);
    NoteTruncated(context, value);
  });
  return kSuccess;
}

std::string ClockTime(int64_t timeNs) {
  std::time_t seconds = static_cast<std::time_t>(timeNs / 1000000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(timeNs % 1000000000 / 1000));
  return text;
}

Value EventValue(const MonitorEvent& event) {
  std::vector<Value::Field> fields{{"time_ns", static_cast<long long>(event.timeNs)},
                                   {"connection", event.connection},
                                   {"request", static_cast<long long>(event.requestId)},
                                   {"operation", event.operation},
                                   {"object", event.objectId},
                                   {"method", event.method},
                                   {"request_bytes", static_cast<long long>(event.requestSize)},
                                   {"reply_bytes", static_cast<long long>(event.replySize)},
                                   {"duration_ns", static_cast<unsigned long long>(event.durationNs)},
                                   {"outcome", OutcomeName(event.outcome)}};
  if (!event.error.empty()) fields.emplace_back("error", event.error);
  return Value::Object(std::move(fields));
}

std::string EventLine(const MonitorEvent& event) {
  char line[256];
  std::snprintf(line, sizeof line, "%s  conn %llu  req %u  %s  obj %d  %u B -> %u B  %.3f ms  %s", 
                ClockTime(event.timeNs).c_str(), event.connection, event.requestId, event.operation.c_str(),
                event.objectId, event.requestSize, event.replySize, static_cast<double>(event.durationNs) / 1e6,
                OutcomeName(event.outcome));
  std::string text = line;
  if (!event.error.empty()) text += ": " + event.error;
  return text.size() > kColumns ? text.substr(0, kColumns - 3) + "..." : text;
}

int Monitor(Context& context, const Arguments& arguments) {
  const std::string service = ServiceArgument(context, arguments);
  std::optional<int> count = arguments.IntOption("--count");
  if (count && *count < 1) arguments.Fail("--count takes a number from 1");
  const bool json = arguments.Flag("--json");
  ServiceControl control(context.Settings(), service);
  control.Subscribe();
  // The first line tells that the monitor sees the service from now on.
  if (json) {
    context.Out() << Value::Object({{"monitoring", service}}).Json() << std::endl;
  } else {
    context.Out() << "monitoring service " << service << "; interrupt to stop" << std::endl;
  }
  long long seen = 0;
  for (;;) {
    MonitorBatch batch = control.NextEvents();
    if (batch.dropped != 0) {
      if (json) {
        context.Out() << Value::Object({{"dropped", static_cast<unsigned long long>(batch.dropped)}}).Json() << '\n';
      } else {
        context.Out() << "-- " << batch.dropped << " events dropped: this monitor did not keep up\n";
      }
    }
    for (const MonitorEvent& event : batch.events) {
      context.Out() << (json ? EventValue(event).Json() : EventLine(event)) << '\n';
      if (count && ++seen >= *count) {
        context.Out().flush();
        return kSuccess;
      }
    }
    context.Out().flush();
  }
}

}  // namespace

void AddServiceCommands(std::vector<Command>& commands) {
  commands.push_back({"list", "[--json]", "the services in the runtime directory and their state",
                      "Each service with a socket or a lock file in the runtime directory (KEP2_RUNTIME_DIR,\n"
                      "else $XDG_RUNTIME_DIR/kep2, else /tmp/kep2-UID): serving, stale socket (nobody\n"
                      "accepts), not running, or no access; the pid and user of the serving process.\n",
                      {"--json"}, {}, List});
  commands.push_back({"status", "[SERVICE] [--calls N] [--json]",
                      "handshake with a service: version, root object, server, round trip",
                      "Connects to SERVICE (ZUBI by default) and makes the handshake: the interface version\n"
                      "the server announces and whether it is this tool's, the root object, the server\n"
                      "process as the kernel reports it, and the round trip of N calls (5) as min/median.\n"
                      "Exit status 1 when the versions differ.\n",
                      {"--json"}, {"--calls"}, Status});
  commands.push_back({"connections", "[SERVICE] [--json]", "the connections a service serves, by its runtime",
                      "Answered by the service's runtime, for the service's own user and root only: each\n"
                      "connection's number, peer pid, uid, gid, program and number of stubs.\n",
                      {"--json"}, {}, Connections});
  commands.push_back({"objects", "[SERVICE] [--json]", "the objects each connection of a service holds",
                      "Answered by the service's runtime, for the service's own user and root only: each\n"
                      "stub of each connection with its object id, interface and reference count.\n",
                      {"--json"}, {}, Objects});
  commands.push_back({"monitor", "[SERVICE] [--count N] [--json]", "one line per request the service serves",
                      "Streams the requests SERVICE serves until interrupted (or N of them): time,\n"
                      "connection, request id, operation, object, request and reply sizes, duration and\n"
                      "outcome. The service keeps events for a slow monitor up to a bound and then drops\n"
                      "them, which the monitor reports. Same access rule as connections.\n",
                      {"--json"}, {"--count"}, Monitor, Command::Where::kOutsideShell});
}

}  // namespace zubictl
