// The alarms' bus object on a private session bus, with the page replaced by a
// recorder: every call must reach the page as one request with its arguments
// exactly, and the page's answer (through the real remote_answer command) must
// come back as the reply or as an error carrying the page's own text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/alarm_remote.hpp"
#include "lib/command_table.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::TestBuses;

// The server connection takes this name in start(), and call() addresses it from the client
// connection, so every request crosses the bus daemon as one from another program would.
constexpr char kName[] = "org.sunhollow.Sunhollow.SingleInstance";

// Server and client both live on this thread, and GDBus hands over their calls, replies and
// signals through the main context. Waiting therefore has to run that context: a plain sleep would
// leave the very event it waits for undelivered. The result is what testing::wait_until returns.
bool spin_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return testing::wait_until(
      [&] {
        // FALSE keeps each step from blocking, so the loop handles what is ready and then lets the
        // condition and the timeout be looked at. A blocking step could sleep past the timeout
        // when nothing arrives.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
      },
      timeout);
}

std::string dump(GVariant* v) {
  // TRUE prints type annotations, so expected texts can tell `uint32 9` from `int64 9`, and an
  // empty array still shows its element type, as in `@as []`.
  GCharPtr text(g_variant_print(v, TRUE));
  return text.get();
}

GDBusConnection* connect(const std::string& address) {
  GErrorPtr error;
  // Opens a connection of its own on each call instead of the shared one from g_bus_get, so server
  // and client are two separate peers with their own unique names. The caller owns the returned
  // reference.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  // The connections are opened in member initialisers, where an ASSERT cannot end the test; an
  // exception makes the fixture fail to construct.
  if (c == nullptr) throw std::runtime_error("cannot connect: " + error.message());
  return c;
}

// One call's outcome: the reply printed, or the error's name and its message.
struct Outcome {
  // Stays false until the reply callback has run; finished() spins on it.
  bool done = false;
  std::string reply;
  // Empty after a successful reply, and also when the failure is a local one that carries no
  // remote error name.
  std::string error_name;
  std::string error_text;
};

// Plays all three parties on one thread. call() sends from the client connection, the AlarmRemote
// on the server connection hands its request to the recorder, next_request() takes it from there,
// page_answers() sends the answer back through the command table, and finished() waits for the
// client's reply. A test keeps to that order, because a call stays open until it is answered or
// given up.
class AlarmRemoteTest : public ::testing::Test {
 protected:
  // Starts with RemoteLimits' own defaults; tests that need short waits or a small bound call
  // start() again.
  void SetUp() override { start({}); }

  void start(RemoteLimits limits) {
    // A repeated start() destroys the earlier remote here before the new one is built and
    // published on the same connection. The new one has not heard page_ready(). `requests` and
    // `taken` carry on, so next_request() still returns only what has not been taken.
    remote.emplace(limits);
    remote->set_sender(
        [this](const std::string& request) { requests.push_back(Json::parse(request)); });
    ASSERT_TRUE(remote->publish(server.get()));
    // RequestName(s, u): the name the command line calls.
    GVariantPtr owned(g_dbus_connection_call_sync(
        server.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // Checks that the bus replied. A second start() asks for a name this connection already owns,
    // which the bus also answers with a code and not with an error.
    ASSERT_TRUE(owned);
    // The remote_* commands find the bus object through this pointer; without it they answer that
    // the alarms are not on the session bus.
    context.remote = &*remote;
  }

  // Starts one call from another program; its outcome fills in later.
  std::shared_ptr<Outcome> call(const char* method, GVariant* args,
                                const char* interface = "org.sunhollow.Sunhollow.Alarms") {
    auto outcome = std::make_shared<Outcome>();
    // The C callback can carry only a raw pointer, so a heap-held shared_ptr goes with it. The
    // Outcome then lives until both the caller and the callback are done with it, whichever is
    // last.
    auto* holder = new std::shared_ptr<Outcome>(outcome);
    // The 20 second limit is longer than the 10 seconds spin_until() waits, so a call that nobody
    // answers fails in finished() and is not mistaken for an error reply. The call takes over
    // `args` if it is a floating reference.
    g_dbus_connection_call(
        client.get(), kName, "/org/sunhollow/Sunhollow", interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes the holder back, so it is freed however the callback ends.
          std::unique_ptr<std::shared_ptr<Outcome>> out(
              static_cast<std::shared_ptr<Outcome>*>(data));
          GErrorPtr error;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          Outcome& o = **out;
          if (reply) {
            o.reply = dump(reply.get());
          } else {
            // The name has to be read before the prefix is stripped: for an error GLib has no code
            // for, it is recovered from the message itself, as in `GDBus.Error:some.Name: text`.
            GCharPtr name(g_dbus_error_get_remote_error(error.get()));
            o.error_name = name ? name.get() : "";
            // Leaves only the text the service sent, so tests can compare it exactly.
            g_dbus_error_strip_remote_error(error.get());
            o.error_text = error.message();
          }
          o.done = true;
        },
        holder);
    return outcome;
  }

  // Waits for the next request to reach the page.
  Json next_request() {
    // `taken` counts the requests already handed out, so one that arrived earlier is returned at
    // once and in order. After a timeout the failure is recorded and a null Json is returned
    // without advancing; looking up a key in it gives null, so later expectations fail and the
    // test does not crash.
    const std::size_t seen = taken;
    EXPECT_TRUE(spin_until([&] { return requests.size() > seen; }))
        << "no request reached the page";
    return requests.size() > seen ? requests[taken++] : Json();
  }

  // The page's answer, through the real command.
  Answer page_answers(const Json& args) {
    // dispatch() may return something other than a finished Answer. Here that counts as a failure,
    // and an error Answer stands in, since a method that returns a value cannot use ASSERT.
    Dispatched d = dispatch(table, "remote_answer", args, context);
    auto* now = std::get_if<Answer>(&d);
    EXPECT_NE(now, nullptr);
    return now ? *now : Answer::error("not answered at once");
  }

  Outcome finished(const std::shared_ptr<Outcome>& o) {
    // After a timeout the copy returned is still blank, so the caller's own comparisons run on
    // empty strings.
    EXPECT_TRUE(spin_until([&] { return o->done; })) << "the call was never answered";
    return *o;
  }

  // The order of these members matters. The connections need the bus address to be built, and
  // destruction runs backwards: the remote goes before the connection it is published on, and the
  // connections before the bus.
  TestBuses buses;
  GPtr<GDBusConnection> server = adopt(connect(buses.session_address()));
  GPtr<GDBusConnection> client = adopt(connect(buses.session_address()));
  // Optional so that start() can replace it with one that has other limits.
  std::optional<AlarmRemote> remote;
  CommandTable table = build_command_table();
  CommandContext context;
  std::vector<Json> requests;
  // Index of the next request to hand out; it never exceeds requests.size().
  std::size_t taken = 0;
};

TEST_F(AlarmRemoteTest, TheObjectIntrospectsAsTheShippedFile) {
  std::ifstream file(std::string(SUNHOLLOW_SOURCE_DIR) +
                     "/data/org.sunhollow.Sunhollow.Alarms.xml");
  std::stringstream shipped;
  shipped << file.rdbuf();
  // A file that could not be opened reads as empty, and this reports it before any comparison.
  ASSERT_FALSE(shipped.str().empty());
  EXPECT_EQ(std::string(alarms_interface_xml()), shipped.str()) << "the compiled-in copy is stale";

  // GDBus answers Introspect itself and adds the standard interfaces to the XML, so the live text
  // cannot equal the shipped file. The comparison below is therefore made on the one interface, in
  // a normal form.
  auto o = finished(call("Introspect", nullptr, "org.freedesktop.DBus.Introspectable"));
  ASSERT_TRUE(o.error_name.empty()) << o.error_text;
  // ('<xml>',) printed; take the XML back out of the printed tuple.
  GVariantPtr parsed(
      g_variant_parse(G_VARIANT_TYPE("(s)"), o.reply.c_str(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(parsed);
  const char* live_xml = nullptr;
  // `&s` borrows the string from `parsed`, which has to stay alive as long as live_xml is used.
  g_variant_get(parsed.get(), "(&s)", &live_xml);

  // The same interface, member by member, argument by argument.
  auto describe = [](const char* xml) {
    // Writes one line per method and signal in declared order, with a comma after each argument,
    // so List becomes `method List(out aa{sv} alarms,)`. Unreadable XML gives "unreadable", and a
    // missing interface gives an empty string.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    std::string out;
    if (node == nullptr) return std::string("unreadable");
    GDBusInterfaceInfo* info =
        g_dbus_node_info_lookup_interface(node, "org.sunhollow.Sunhollow.Alarms");
    if (info != nullptr) {
      // GDBus leaves a member array null when it has no entries, and otherwise ends it with a
      // null, hence both tests in each loop.
      for (GDBusMethodInfo** m = info->methods; m && *m; ++m) {
        out += std::string("method ") + (*m)->name + "(";
        for (GDBusArgInfo** a = (*m)->in_args; a && *a; ++a)
          out += std::string("in ") + (*a)->signature + " " + (*a)->name + ",";
        for (GDBusArgInfo** a = (*m)->out_args; a && *a; ++a)
          out += std::string("out ") + (*a)->signature + " " + (*a)->name + ",";
        out += ")\n";
      }
      for (GDBusSignalInfo** s = info->signals; s && *s; ++s) {
        out += std::string("signal ") + (*s)->name + "(";
        for (GDBusArgInfo** a = (*s)->args; a && *a; ++a)
          out += std::string((*a)->signature) + " " + (*a)->name + ",";
        out += ")\n";
      }
    }
    g_dbus_node_info_unref(node);
    return out;
  };
  const std::string expected = describe(shipped.str().c_str());
  EXPECT_EQ(describe(live_xml), expected);
  // Pins the interface itself. Without this literal, two XML texts that both lacked the interface
  // would compare equal as empty strings.
  EXPECT_EQ(expected,
            "method List(out aa{sv} alarms,)\n"
            "method Add(in a{sv} fields,out s id,)\n"
            "method Update(in s id,in a{sv} fields,)\n"
            "method Remove(in s id,)\n"
            "method SetEnabled(in s id,in b enabled,)\n"
            "method SkipNext(in s id,)\n"
            "method Snooze()\n"
            "method Stop()\n"
            "method NextAlarm(out a{sv} next,)\n"
            "signal Ringing(s id,s time,s label,)\n"
            "signal RingEnded(s id,s how,)\n"
            "signal AlarmsChanged()\n");
}

TEST_F(AlarmRemoteTest, EachMethodReachesThePageAndCarriesItsAnswerBack) {
  remote->page_ready();
  struct Case {
    const char* method;
    const char* args;  // GVariant text, or null for none
    Json request_args;
    // Null for methods that return nothing; it is sent as the JSON text `null`.
    Json result;  // what the page answers
    std::string reply;
  };
  // The first alarm carries an `extra` key that the expected reply lacks: List passes on the
  // fields it knows and drops others.
  const Json two_alarms = Json::parse(R"([
    {"id":"alarm-1","time":"07:30","days":["mo","fr"],"repeatType":"recurring","enabled":true,
     "label":"Work","sound":"harp","snooze":9,"skip":"","next":"2027-01-01T07:30","extra":[1]},
    {"id":"alarm-2","time":"06:00","days":[],"repeatType":"once","enabled":false,"label":"",
     "sound":"gentle-rise","snooze":0,"skip":"","next":""}])");
  // The expected texts fix the type mapping both ways. A snooze of 9 from the page becomes `uint32
  // 9` on the bus, `at` becomes an int64 and empty `days` becomes `@as []`. In Add, `uint32 5` and
  // `int64 -3` reach the page as plain 5 and -3, and fields such as `volume` and `n` are passed
  // along too.
  const std::vector<Case> cases = {
      {"List", nullptr, Json::object(), two_alarms,
       "([{'id': <'alarm-1'>, 'time': <'07:30'>, 'days': <['mo', 'fr']>, 'repeatType': "
       "<'recurring'>, 'enabled': <true>, 'label': <'Work'>, 'sound': <'harp'>, 'snooze': "
       "<uint32 9>, 'skip': <''>, 'next': <'2027-01-01T07:30'>}, {'id': <'alarm-2'>, 'time': "
       "<'06:00'>, 'days': <@as []>, 'repeatType': <'once'>, 'enabled': <false>, 'label': <''>, "
       "'sound': <'gentle-rise'>, 'snooze': <uint32 0>, 'skip': <''>, 'next': <''>}],)"},
      {"List", nullptr, Json::object(), Json::array(), "(@aa{sv} [],)"},
      {"Add",
       "({'time': <'07:30'>, 'days': <['mo', 'fr']>, 'label': <'Wörk'>, 'enabled': <false>, "
       "'snooze': <uint32 5>, 'volume': <2.5>, 'n': <int64 -3>},)",
       Json::parse(R"({"fields":{"time":"07:30","days":["mo","fr"],"label":"Wörk","enabled":false,
                       "snooze":5,"volume":2.5,"n":-3}})"),
       "alarm-9", "('alarm-9',)"},
      {"Update", "('alarm-1', {'time': <'08:00'>})",
       Json::parse(R"({"id":"alarm-1","fields":{"time":"08:00"}})"), nullptr, "()"},
      {"Remove", "('alarm-1',)", Json::parse(R"({"id":"alarm-1"})"), nullptr, "()"},
      {"SetEnabled", "('alarm-1', false)", Json::parse(R"({"id":"alarm-1","enabled":false})"),
       nullptr, "()"},
      {"SkipNext", "('alarm-1',)", Json::parse(R"({"id":"alarm-1"})"), nullptr, "()"},
      {"Snooze", nullptr, Json::object(), nullptr, "()"},
      {"Stop", nullptr, Json::object(), nullptr, "()"},
      {"NextAlarm", nullptr, Json::object(),
       Json::parse(R"({"id":"alarm-1","time":"07:30","label":"Work","at":1798785000,
                       "when":"2027-01-01T07:30","snoozed":false})"),
       "({'id': <'alarm-1'>, 'time': <'07:30'>, 'label': <'Work'>, 'at': <int64 1798785000>, "
       "'when': <'2027-01-01T07:30'>, 'snoozed': <false>},)"},
      {"NextAlarm", nullptr, Json::object(), nullptr, "(@a{sv} {},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // With no type given, the type is inferred from the text, so the text must spell it out:
    // `('alarm-1', false)` becomes (sb), and the trailing comma in `({...},)` makes a tuple of
    // one.
    GVariant* args = c.args ? g_variant_parse(nullptr, c.args, nullptr, nullptr, nullptr) : nullptr;
    ASSERT_TRUE(c.args == nullptr || args != nullptr) << c.args;
    auto outcome = call(c.method, args);
    Json request = next_request();
    EXPECT_EQ(request["method"], c.method);
    EXPECT_EQ(request["args"], c.request_args);
    // `result` is JSON text inside the JSON arguments, hence dump(). A null result is the string
    // "null", while the null `error` means that there was no error.
    Answer a = page_answers(
        {{"requestId", request["requestId"]}, {"result", c.result.dump()}, {"error", nullptr}});
    EXPECT_TRUE(a.ok()) << a.error_text();
    EXPECT_EQ(finished(outcome).reply, c.reply);
    // An answered call must leave the pending list, or it would go on counting against the bound.
    EXPECT_EQ(remote->pending_count(), 0u);
  }
}

TEST_F(AlarmRemoteTest, ThePagesRefusalsComeBackWithItsOwnText) {
  remote->page_ready();
  struct Case {
    // Json and not a string, so that a case can send null.
    Json code;
    std::string name;
  };
  // A known code is appended to the interface's own error prefix. Anything else, such as a full
  // bus error name or null, becomes Refused, so the page cannot raise an error under a foreign
  // name.
  const std::vector<Case> cases = {
      {"InvalidArgs", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs"},
      {"UnknownAlarm", "org.sunhollow.Sunhollow.Alarms.Error.UnknownAlarm"},
      {"NotRinging", "org.sunhollow.Sunhollow.Alarms.Error.NotRinging"},
      {"Refused", "org.sunhollow.Sunhollow.Alarms.Error.Refused"},
      {"org.freedesktop.DBus.Error.AccessDenied", "org.sunhollow.Sunhollow.Alarms.Error.Refused"},
      {nullptr, "org.sunhollow.Sunhollow.Alarms.Error.Refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `7:3` is a string, which is all the bus object asks of it, so it does reach the page, and
    // the refusal is the page's.
    auto outcome = call("Add", g_variant_new_parsed("({'time': <'7:3'>},)"));
    Json request = next_request();
    const std::string reason = "The time \"7:3\" is not HH:MM (00:00 to 23:59)";
    EXPECT_TRUE(page_answers(
                    {{"requestId", request["requestId"]}, {"error", reason}, {"errorCode", c.code}})
                    .ok());
    Outcome o = finished(outcome);
    EXPECT_EQ(o.error_name, c.name);
    EXPECT_EQ(o.error_text, reason);
  }
}

TEST_F(AlarmRemoteTest, ArgumentsOfTheWrongTypeNeverReachThePage) {
  remote->page_ready();
  struct Case {
    const char* method;
    const char* args;
    const char* error_name;
    std::string text;  // a part of the error's text
  };
  // Two layers refuse here. GDBus checks the outer signature against the interface and answers
  // with the freedesktop InvalidArgs. Where that signature fits, the alarms' object looks inside
  // the a{sv} and answers with its own InvalidArgs, naming the field or type.
  const std::vector<Case> cases = {
      {"Add", "('07:30',)", "org.freedesktop.DBus.Error.InvalidArgs", "does not match"},
      {"SetEnabled", "('alarm-1', 'yes')", "org.freedesktop.DBus.Error.InvalidArgs",
       "does not match"},
      {"Remove", "(uint32 1,)", "org.freedesktop.DBus.Error.InvalidArgs", "does not match"},
      {"Add", "({'time': <objectpath '/x'>},)", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs",
       "Field \"time\" has the D-Bus type \"o\", which no alarm field takes"},
      {"Add", "({'days': <[<'mo'>]>},)", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs",
       "Field \"days\" has the D-Bus type \"av\""},
      {"Add", "({'label': <b'bytes'>},)", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs",
       "type \"ay\""},
      {"Update", "('a', {'time': <<'07:00'>>})", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs",
       "type \"v\""},
      {"Add", "({'time': <'07:00'>, 'time': <'08:00'>},)",
       "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs", "Field \"time\" is given twice"},
      {"Add", "({'volume': <inf>},)", "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs",
       "not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    GVariant* args = g_variant_parse(nullptr, c.args, nullptr, nullptr, nullptr);
    ASSERT_NE(args, nullptr);
    Outcome o = finished(call(c.method, args));
    EXPECT_EQ(o.error_name, c.error_name);
    EXPECT_NE(o.error_text.find(c.text), std::string::npos) << o.error_text;
  }
  // A label far beyond any alarm's, and too many fields.
  GVariantBuilder many;
  // Each of the 40 fields is a valid boolean, so only their number can be the reason for the
  // refusal. g_variant_new() below uses up the builder.
  g_variant_builder_init(&many, G_VARIANT_TYPE("a{sv}"));
  for (int i = 0; i < 40; ++i)
    g_variant_builder_add(&many, "{sv}", ("f" + std::to_string(i)).c_str(),
                          g_variant_new_boolean(true));
  EXPECT_EQ(finished(call("Add", g_variant_new("(a{sv})", &many))).error_name,
            "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs");
  const std::string huge(5000, 'x');
  EXPECT_EQ(
      finished(call("Add", g_variant_new_parsed("({'label': <%s>},)", huge.c_str()))).error_name,
      "org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs");
  // Each call above was waited for, so a request sent on its behalf would be recorded by now. The
  // message after << is evaluated only on failure, when front() has an element to return.
  EXPECT_TRUE(requests.empty()) << requests.front().dump();
}

TEST_F(AlarmRemoteTest, ACallWaitsForThePageWithinItsBound) {
  // Both waits are 300 ms, short enough to run out within the test; 16 is the bound on open calls.
  start({std::chrono::milliseconds(300), std::chrono::milliseconds(300), 16});
  // Not ready: nothing goes to the page yet.
  auto waiting = call("List", nullptr);
  // Makes sure the call has arrived before page_ready(). Otherwise the page might be ready first,
  // and the waiting would go untested.
  EXPECT_TRUE(spin_until([&] { return remote->pending_count() == 1; }));
  EXPECT_TRUE(requests.empty());
  remote->page_ready();
  Json request = next_request();
  EXPECT_EQ(request["method"], "List");
  page_answers({{"requestId", request["requestId"]}, {"result", "[]"}});
  EXPECT_EQ(finished(waiting).reply, "(@aa{sv} [],)");

  // A page that never gets ready, and one that never answers.
  start({std::chrono::milliseconds(300), std::chrono::milliseconds(300), 16});
  Outcome late = finished(call("NextAlarm", nullptr));
  EXPECT_EQ(late.error_name, "org.sunhollow.Sunhollow.Alarms.Error.NotReady");
  // The text counts whole seconds, so a wait of 300 ms reads as 1 and not as 0.
  EXPECT_EQ(late.error_text, "The alarm page was not ready within 1 second");
  remote->page_ready();
  auto silent = call("Stop", nullptr);
  // Kept for its requestId, which the late answer below uses once the call has been given up.
  Json unanswered = next_request();
  Outcome o = finished(silent);
  EXPECT_EQ(o.error_name, "org.sunhollow.Sunhollow.Alarms.Error.NoAnswer");
  // Its answer, too late, is refused and harms nothing.
  Answer a = page_answers({{"requestId", unanswered["requestId"]}, {"result", "null"}});
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(remote->pending_count(), 0u);
}

TEST_F(AlarmRemoteTest, ARequestTheReloadedPageNeverSawFailsAndTheNextOneWorks) {
  remote->page_ready();
  auto lost = call("List", nullptr);
  // Waits until the request has gone to the page. If it were still queued, the second page_ready()
  // would not find a request lost in a reload.
  next_request();
  remote->page_ready();  // the page reloaded
  Outcome o = finished(lost);
  EXPECT_EQ(o.error_name, "org.sunhollow.Sunhollow.Alarms.Error.NoAnswer");
  EXPECT_EQ(o.error_text, "The alarm page reloaded before it answered");
  // The reload's page_ready() also counts as ready for new calls, so this one is sent without
  // another.
  auto again = call("List", nullptr);
  Json request = next_request();
  page_answers({{"requestId", request["requestId"]}, {"result", "[]"}});
  EXPECT_EQ(finished(again).reply, "(@aa{sv} [],)");
}

TEST_F(AlarmRemoteTest, CallsBeyondTheBoundAreRefusedNotQueued) {
  // The waits of 10 seconds keep the two open calls from expiring while the third is tried against
  // the bound of 2.
  start({std::chrono::seconds(10), std::chrono::seconds(10), 2});
  auto first = call("Snooze", nullptr);
  auto second = call("Stop", nullptr);
  // Both calls must be counted before the third is made. They stay open because the page is not
  // ready.
  EXPECT_TRUE(spin_until([&] { return remote->pending_count() == 2; }));
  Outcome third = finished(call("List", nullptr));
  EXPECT_EQ(third.error_name, "org.sunhollow.Sunhollow.Alarms.Error.Busy");
  remote->page_ready();
  // Becoming ready sends the held calls in the order they arrived.
  Json r1 = next_request();
  Json r2 = next_request();
  EXPECT_EQ(r1["method"], "Snooze");
  EXPECT_EQ(r2["method"], "Stop");
  // Answered in reverse order, so each reply can find its caller only by requestId: Stop gets `()`
  // and Snooze gets the error.
  page_answers({{"requestId", r2["requestId"]}, {"result", "null"}});
  page_answers({{"requestId", r1["requestId"]},
                {"error", "No alarm is ringing"},
                {"errorCode", "NotRinging"}});
  EXPECT_EQ(finished(second).reply, "()");
  EXPECT_EQ(finished(first).error_text, "No alarm is ringing");
  EXPECT_EQ(remote->pending_count(), 0u);
}

TEST_F(AlarmRemoteTest, AnAnswerOfTheWrongFormFailsTheCallInsteadOfLying) {
  remote->page_ready();
  // In turn: a string where a boolean belongs, an object where a list belongs, a number where the
  // new id belongs, text where the int64 `at` belongs, and text that is not JSON.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"List", R"([{"id":"a","enabled":"yes"}])"}, {"List", R"({"id":"a"})"}, {"Add", "42"},
      {"NextAlarm", R"({"at":"soon"})"},           {"List", "not json"},
  };
  for (const auto& [method, result] : cases) {
    SCOPED_TRACE(result);
    auto outcome =
        call(method, method == std::string("Add") ? g_variant_new_parsed("({'time': <'07:00'>},)")
                                                  : nullptr);
    Json request = next_request();
    // Both sides learn of it: the page's command is answered with an error, and the bus caller
    // gets Failed in place of a made-up reply.
    EXPECT_FALSE(page_answers({{"requestId", request["requestId"]}, {"result", result}}).ok());
    EXPECT_EQ(finished(outcome).error_name, "org.sunhollow.Sunhollow.Alarms.Error.Failed");
  }
}

TEST_F(AlarmRemoteTest, SignalsFollowThePagesReports) {
  std::vector<std::string> seen;
  // A null sender and a null member match every signal of this interface on the object's path. The
  // callback gets the address of `seen`.
  guint subscription = g_dbus_connection_signal_subscribe(
      client.get(), nullptr, "org.sunhollow.Sunhollow.Alarms", nullptr, "/org/sunhollow/Sunhollow",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* member,
         GVariant* args, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(std::string(member) + dump(args));
      },
      &seen, nullptr);
  auto report = [&](const Json& args) {
    Dispatched d = dispatch(table, "remote_signal", args, context);
    return std::get<Answer>(d);
  };
  EXPECT_TRUE(
      report({{"signal", "Ringing"}, {"alarmId", "alarm-1"}, {"time", "07:30"}, {"label", "Work"}})
          .ok());
  EXPECT_TRUE(report({{"signal", "RingEnded"}, {"alarmId", "alarm-1"}, {"how", "snooze"}}).ok());
  // These three are refused for an unknown `how`, a missing alarmId and a signal the interface
  // does not have.
  EXPECT_FALSE(report({{"signal", "RingEnded"}, {"alarmId", "alarm-1"}, {"how", "later"}}).ok());
  EXPECT_FALSE(report({{"signal", "Ringing"}, {"time", "07:30"}}).ok());
  EXPECT_FALSE(report({{"signal", "NameOwnerChanged"}}).ok());
  EXPECT_TRUE(report({{"signal", "RingEnded"}, {"alarmId", "alarm-1"}, {"how", "stop"}}).ok());
  EXPECT_TRUE(report({{"signal", "AlarmsChanged"}}).ok());
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 4; }));
  // The refused reports were made between accepted ones, so a signal wrongly sent for one of them
  // would show up in this ordered list.
  EXPECT_EQ(seen, (std::vector<std::string>{"Ringing('alarm-1', '07:30', 'Work')",
                                            "RingEnded('alarm-1', 'snooze')",
                                            "RingEnded('alarm-1', 'stop')", "AlarmsChanged()"}));
  // Has to happen before `seen` goes out of scope, since the client connection outlives it and the
  // callback writes to it.
  g_dbus_connection_signal_unsubscribe(client.get(), subscription);
}

// Uses no fixture and no bus, so context.remote keeps its default.
TEST(RemoteCommands, AnswerWithoutTheBusObject) {
  CommandTable table = build_command_table();
  CommandContext context;
  // The remote_answer case has neither a result nor an error, yet the expected text is still the
  // one about the bus: the absent object is reported ahead of any fault in the arguments.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"remote_ready", Json::object()},
           {"remote_answer", {{"requestId", 1}}},
           {"remote_signal", {{"signal", "AlarmsChanged"}}}}) {
    Answer a = std::get<Answer>(dispatch(table, name, args, context));
    EXPECT_EQ(a.error_text(), "The alarms are not on the session bus") << name;
  }
}

}  // namespace
}  // namespace sunhollow
