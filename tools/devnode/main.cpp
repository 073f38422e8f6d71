// tavren-devnode: a local TAVREN node for trying the miner and for its end-to-end
// tests. HTTP/1.1 on 127.0.0.1, one job at a time, solutions checked with the
// miner's own proof-of-work rule, one printed line per event, and faults on demand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "job_book.h"
#include "options.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace tavren::devnode {
namespace {

// Holds the state shared by every connection and by the rotation loop. All of them are coroutines
// on the one io_context that main runs on its own thread, so they never run at the same time.
struct Node {
  Options options;
  // book keeps a reference to the options member, so options must stay declared before book.
  JobBook book;
  // A generator separate from the book's, seeded differently, so that fault draws do not shift the
  // job ids and headers produced from the same seed.
  std::mt19937_64 fault_rng;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Node(Options o, std::uint64_t seed) : options(std::move(o)), book(options, seed), fault_rng(seed ^ 0x5eed) {}

  // One line per event, stamped with the milliseconds since start so that tests
  // can measure the miner's request rhythm.
  void say(std::string_view event) {
    // next_job and rotate_if_due return "" when nothing happened, and such events print nothing.
    if (event.empty()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    fmt::print("[devnode +{} ms] {}\n", ms, event);
    std::fflush(stdout);
  }

  // The fault for one answer: the endpoint's own, else maybe one from the mix.
  Fault fault_for(const Fault& configured) {
    // A fault configured for the endpoint always wins; the mix is drawn only when the endpoint has
    // none.
    if (configured.kind != Fault::Kind::None || options.fault_mix_percent == 0) return configured;
    // A fault is drawn when the value 0..99 falls below the percentage; at 20, 20 of the 100
    // values pick one.
    if (std::uniform_int_distribution<unsigned>(0, 99)(fault_rng) >= options.fault_mix_percent) return {};
    static constexpr std::array<Fault, 10> mix = {{
        {Fault::Kind::Status, 500, 0},
        {Fault::Kind::Status, 404, 0},
        {Fault::Kind::Status, 409, 0},
        {Fault::Kind::Html, 0, 0},
        {Fault::Kind::Malformed, 0, 0},
        {Fault::Kind::Empty, 0, 0},
        {Fault::Kind::DelayHead, 0, 1500},
        {Fault::Kind::DelayHead, 0, 4000},
        {Fault::Kind::DelayBody, 0, 4000},
        {Fault::Kind::Close, 0, 0},
    }};
    // Picks one of the ten entries with equal chance. The third field is the delay in
    // milliseconds.
    return mix[std::uniform_int_distribution<std::size_t>(0, mix.size() - 1)(fault_rng)];
  }

  // With the fault mix on, the job now and then stays put for a few seconds: no
  // rotation and no new job after an accepted block (a node that is stuck).
  std::chrono::steady_clock::time_point same_job_until{};
  bool in_same_job_spell(std::chrono::steady_clock::time_point now) { return now < same_job_until; }
  void maybe_start_same_job_spell(std::chrono::steady_clock::time_point now) {
    if (options.fault_mix_percent == 0 || in_same_job_spell(now)) return;
    // Checked four times a second: a spell starts about every 10 s at a 20% mix.
    if (std::uniform_int_distribution<unsigned>(0, 999)(fault_rng) >= options.fault_mix_percent / 2) return;
    same_job_until = now + 3s;
    say("fault: same-job spell for 3000 ms");
  }
  // Runs on every 250 ms tick and before every real work answer, so both paths can start a spell
  // and both are held by one.
  std::string rotate_if_due() {
    const auto now = std::chrono::steady_clock::now();
    maybe_start_same_job_spell(now);
    return in_same_job_spell(now) ? std::string() : book.rotate_if_due(now);
  }
  // During a spell an accepted block brings no new job, and the miner keeps receiving the one it
  // just solved.
  std::string next_job_after_block() {
    return in_same_job_spell(std::chrono::steady_clock::now()) ? std::string() : book.next_job();
  }
};

// Huge and Nested reuse millis, as a size in megabytes and as a nesting depth.
std::string fault_name(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::None: return "none";
    case Fault::Kind::Status: return fmt::format("status {}", fault.status);
    case Fault::Kind::Html: return "html";
    case Fault::Kind::Malformed: return "malformed";
    case Fault::Kind::Empty: return "empty";
    case Fault::Kind::DelayHead: return fmt::format("delay-head {} ms", fault.millis);
    case Fault::Kind::DelayBody: return fmt::format("delay-body {} ms", fault.millis);
    case Fault::Kind::Close: return "close";
    case Fault::Kind::Huge: return fmt::format("huge {} MB", fault.millis);
    case Fault::Kind::Nested: return fmt::format("nested {} deep", fault.millis);
  }
  return "?";
}

// An answer that stands in for the real one (nothing is judged or handed out).
std::optional<Answer> replacement(const Fault& fault, bool work) {
  // Only these kinds replace the answer. Delays, Close, Huge, Nested and None return nullopt, and
  // the book then answers for real. The Malformed bodies are cut off in the middle of the JSON.
  // The event is left empty for the caller to fill.
  switch (fault.kind) {
    case Fault::Kind::Status:
      return Answer{fault.status, "text/plain; charset=utf-8", fmt::format("devnode fault: status {}", fault.status), ""};
    case Fault::Kind::Html:
      return Answer{200, "text/html; charset=utf-8",
                    "<!DOCTYPE html>\n<html><head><title>Maintenance</title></head>"
                    "<body><h1>Back soon</h1></body></html>\n", ""};
    case Fault::Kind::Malformed:
      return Answer{200, "application/json",
                    work ? R"({"job_id":"x","height":1,"target_bits":)" : R"({"status":"accepted","block_)", ""};
    case Fault::Kind::Empty:
      return Answer{200, "application/json", "", ""};
    default:
      return std::nullopt;
  }
}

// DelayHead waits before anything is written. DelayBody sends the head with the full
// Content-Length and the first half of the body, waits, then sends the rest; an 11-byte body goes
// out as 5 bytes and then 6.
asio::awaitable<void> send(beast::tcp_stream& stream, Answer answer, bool keep_alive,
                           const Fault& fault) {
  asio::steady_timer timer(stream.get_executor());
  if (fault.kind == Fault::Kind::DelayHead) {
    timer.expires_after(std::chrono::milliseconds(fault.millis));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (fault.kind == Fault::Kind::DelayBody) {
    http::response<http::empty_body> head;
    head.version(11);
    head.result(answer.status);
    head.set(http::field::content_type, answer.content_type);
    head.content_length(answer.body.size());
    head.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer(head);
    co_await http::async_write_header(stream, serializer, asio::use_awaitable);
    const std::size_t half = answer.body.size() / 2;
    co_await asio::async_write(stream, asio::buffer(answer.body.data(), half), asio::use_awaitable);
    timer.expires_after(std::chrono::milliseconds(fault.millis));
    co_await timer.async_wait(asio::use_awaitable);
    co_await asio::async_write(stream, asio::buffer(answer.body.data() + half, answer.body.size() - half),
                               asio::use_awaitable);
    co_return;
  }
  http::response<http::string_body> response;
  response.version(11);
  response.result(answer.status);
  response.set(http::field::content_type, answer.content_type);
  response.body() = std::move(answer.body);
  response.keep_alive(keep_alive);
  // Sets Content-Length from the body now in place.
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::use_awaitable);
}

// Serves one connection, reading requests in turn. It stops on a read error, a Close fault, a
// request without keep-alive, or a write that throws.
asio::awaitable<void> session(tcp::socket socket, Node& node) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request<http::string_body> request;
      // as_tuple turns a failed read into an error code. Writes still throw, and the catch below
      // takes those.
      auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;  // the client closed the connection, or sent something that is not HTTP
      const std::string_view target = request.target();
      const auto question = target.find('?');
      const std::string_view path = target.substr(0, question);
      // The query stays raw here; book.work decodes the address value itself.
      const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

      Answer answer;
      Fault fault;
      // Both the path and the method must match; anything else, including GET on submit, gets the
      // 404 below.
      const bool is_work = path == "/v1/mining/work" && request.method() == http::verb::get;
      const bool is_submit = path == "/v1/mining/submit" && request.method() == http::verb::post;
      if (is_work || is_submit) {
        fault = node.fault_for(is_work ? node.options.work_fault : node.options.submit_fault);
        const std::string what = is_work ? "work" : "submit " + request.body();
        // With Close nothing is written, and leaving the loop shuts the socket.
        if (fault.kind == Fault::Kind::Close) {
          node.say(what + " -> fault: closed the connection");
          break;
        }
        if (auto stand_in = replacement(fault, is_work)) {
          answer = std::move(*stand_in);
          answer.event = what + " -> fault: " + fault_name(fault);
        } else {
          // Rotation is checked before the work is built, so a job that is due goes out now
          // instead of on the next tick.
          if (is_work) node.say(node.rotate_if_due());
          answer = is_work ? node.book.work(query) : node.book.submit(request.body());
          if (fault.kind != Fault::Kind::None) answer.event += " (fault: " + fault_name(fault) + ")";
          // Padding applies only to a JSON object with at least one member. The size test excludes
          // "{}", and the plain-text refusals do not start with '{'.
          if ((fault.kind == Fault::Kind::Huge || fault.kind == Fault::Kind::Nested) &&
              answer.body.starts_with('{') && answer.body.size() > 2) {
            std::string padded;
            if (fault.kind == Fault::Kind::Huge) {
              // millis is shifted left by 20 to get megabytes, so 3 gives 3145728 'a' characters.
              const std::size_t size = static_cast<std::size_t>(fault.millis) << 20;
              padded.reserve(size + answer.body.size() + 16);
              padded += "{\"padding\":\"";
              padded.append(size, 'a');
              padded += "\",";
            } else {
              padded += "{\"padding\":";
              // millis opening brackets and then as many closing ones, so 3 gives "[[[]]]".
              padded.append(fault.millis, '[');
              padded.append(fault.millis, ']');
              padded += ',';
            }
            // Appending the body without its opening brace makes padding the first member:
            // {"padding":...,"job_id":...}.
            padded.append(answer.body, 1);
            answer.body = std::move(padded);
          }
          // The accepted block is printed first. Its event is then replaced by the next job's
          // event, so the new job is printed after it, or nothing is printed during a spell.
          if (is_submit && answer.status == 200) {
            node.say(answer.event);
            answer.event = node.next_job_after_block();
          }
        }
      } else {
        answer = {404, "text/plain; charset=utf-8", "not found",
                  fmt::format("not found: {} {}", std::string_view(request.method_string()), target)};
      }
      node.say(answer.event);
      // The fault is passed on so that DelayHead and DelayBody act while the answer is written.
      co_await send(stream, std::move(answer), request.keep_alive(), fault);
      if (!request.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The client went away in the middle of an answer: nothing to do.
  }
  beast::error_code ignored;
  // Errors are ignored here because the peer may already have closed the socket.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Accept errors other than cancellation are skipped and listening continues. Each connection gets
// its own coroutine sharing the one Node.
asio::awaitable<void> listen(tcp::acceptor& acceptor, Node& node) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), node), asio::detached);
  }
}

// Polls every 250 ms, so a due rotation happens within about that long of its deadline even with
// no requests.
asio::awaitable<void> rotate(Node& node) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(250ms);
    co_await timer.async_wait(asio::use_awaitable);
    node.say(node.rotate_if_due());
  }
}

}  // namespace
}  // namespace tavren::devnode

int main(int argc, char** argv) {
  using namespace tavren::devnode;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::fputs((options.error() + "\n").c_str(), stderr);
    return 2;
  }
  // Without a given seed, one random_device draw is multiplied by the constant in 64-bit
  // arithmetic. The run then cannot be repeated.
  const std::uint64_t seed = options->seed ? *options->seed : std::random_device{}() * 0x9E3779B97F4A7C15ull;
  // The options are moved into the Node, so everything after this line reads node.options.
  Node node(std::move(*options), seed);

  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    // make_address throws on a host that is not an IP address, and this ends the program with exit
    // code 1; bad arguments exit with 2.
    const tcp::endpoint endpoint(asio::ip::make_address(node.options.host), node.options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::fputs(fmt::format("tavren-devnode: cannot listen on {}:{}: {}\n", node.options.host,
                           node.options.port, e.what()).c_str(), stderr);
    return 1;
  }
  const auto bound = acceptor.local_endpoint();
  // The first line names the bound port (tests start the node on port 0).
  fmt::print("tavren-devnode listening on http://{}:{}\n", bound.address().to_string(), bound.port());
  // The first job is made before any connection is served, so work never hands out an empty job
  // id.
  node.say(node.book.next_job());

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // ec is set when the wait is cancelled, and then nothing is printed. A signal stops io, run
  // returns and main exits with 0.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    node.say("stopping");
    io.stop();
  });
  asio::co_spawn(io, listen(acceptor, node), asio::detached);
  asio::co_spawn(io, rotate(node), asio::detached);
  io.run();
  return 0;
}
