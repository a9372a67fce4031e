// SPDX-License-Identifier: GPL-3.0-or-later
#include "sensor-sim/simulator.h"

#include <algorithm>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "sensor-sim/faults.h"

namespace tq::sim {

namespace {

// How long a sensor about to go away waits for its last reply to be read.
constexpr int kDrainTimeoutMs = 1000;

// Set only by OnStopSignal and read by Run's loop; volatile sig_atomic_t keeps that write visible
// and whole across the signal handler.
volatile sig_atomic_t gStop = 0;
// InstallStopSignals fills it with the mask in force before blocking, minus the stop signals, and
// ppoll swaps it in only for the length of its wait.
sigset_t gWaitMask;  // the mask while waiting: stop signals let through

void OnStopSignal(int)
{
    gStop = 1;
}

// Each byte becomes a space and two upper-case digits, so {0x01, 0x03} gives " 01 03" and an empty
// frame gives "", which leaves Log's line as the text alone.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Waits for the fd (or only the time, fd < 0) until the deadline, letting the
// stop signals in only while waiting. Returns whether the fd is readable.
bool WaitFor(int fd, std::optional<Clock::time_point> deadline)
{
    // With fd < 0, ppoll gets zero descriptors below, so the call only waits for the time or a
    // stop signal.
    pollfd pfd = {fd, POLLIN, 0};
    timespec timeout = {};
    timespec* timeoutPtr = nullptr;
    if (deadline) {
        // A deadline already past gives a zero timeout, so ppoll returns at once instead of
        // getting a negative time.
        const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // For example, 1.5 s left is 1500000000 ns, split into tv_sec 1 and tv_nsec 500000000.
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeoutPtr = &timeout;
    }
    // A null timeout waits with no limit. A stop signal makes ppoll return -1, so the result is
    // false and Run then sees gStop.
    const int n = ppoll(&pfd, fd >= 0 ? 1 : 0, timeoutPtr, &gWaitMask);
    // Hang-up and error count as readable so that Read is called, fails, and Run ends with status
    // 1.
    return n > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

void InstallStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa = {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
        sigaddset(&stopSignals, sig);
    }
    // Ignored so that a write to a line nobody reads fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Blocked except inside ppoll, so that a signal between checking the stop
    // flag and starting to wait is not lost.
    sigprocmask(SIG_BLOCK, &stopSignals, &gWaitMask);
    // Taking the stop signals back out of the old mask makes the wait mask the only place where
    // they can be delivered.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigdelset(&gWaitMask, sig);
    }
}

std::vector<SensorSetup> SensorSetups(const SimOptions& options)
{
    constexpr int kStep = 100;  // hundredths between neighbouring sensors
    std::vector<SensorSetup> setups{options.sensor};
    // Each further sensor is offset by one more step. With moreAddresses {2, 3} and 25.00 °C, they
    // read 26.00 and 27.00. Reported clamps the sum and leaves a fault word as it is.
    for (std::size_t i = 0; i < options.moreAddresses.size(); ++i) {
        const int offset = kStep * static_cast<int>(i + 1);
        SensorSetup s = options.sensor;
        s.address = options.moreAddresses[i];
        s.temperature = Sensor::Reported(options.sensor.temperature, offset, 0);
        s.humidity = Sensor::Reported(options.sensor.humidity, offset, 0);
        setups.push_back(s);
    }
    // The first sensor can also match. Only temperature becomes the fault word. Humidity keeps its
    // value.
    for (SensorSetup& s : setups) {
        if (std::find(options.faultAddresses.begin(), options.faultAddresses.end(), s.address) !=
            options.faultAddresses.end()) {
            s.temperature = 0xFFFF;
        }
    }
    return setups;
}

Simulator::Simulator(const SimOptions& options)
    : options_(options), framer_(options.baud), start_(Clock::now())
{
    // sensors_, startAddresses_, badCrc_ and sensorRequests_ are parallel, all indexed by sensor.
    // SensorSetups always yields at least the first sensor.
    for (const SensorSetup& s : SensorSetups(options)) {
        sensors_.emplace_back(s);
        startAddresses_.push_back(s.address);
        badCrc_.push_back(std::find(options.badCrcAddresses.begin(), options.badCrcAddresses.end(),
                                    s.address) != options.badCrcAddresses.end());
    }
    sensorRequests_.assign(sensors_.size(), 0);
}

int Simulator::Run()
{
    if (!OpenLine()) {
        return 1;
    }
    Bytes received;
    // A stop signal that comes after this check stays pending until the next ppoll, which then
    // returns at once.
    while (!gStop) {
        const bool readable = WaitFor(line_->Fd(), NextWake());
        const auto now = Clock::now();
        if (readable) {
            if (!line_->Read(&received)) {
                std::fprintf(stderr, "tq2296e-sim: %s has gone away\n",
                             line_->DevicePath().c_str());
                return 1;
            }
            for (const Bytes& frame : framer_.Feed(received, now)) {
                Handle(frame, now);
            }
        }
        // Asked every round, also when nothing was read, because NextWake may have woken the loop
        // for framer_.Deadline.
        if (auto frame = framer_.Poll(now)) {
            Handle(*frame, now);
        }
        // Handle may have scheduled a reply due right away, so the time is taken afresh.
        if (SendDue(Clock::now())) {
            continue;
        }
        // Going away: the line closes and the link disappears, once the last
        // reply is through.
        WaitFor(-1,
                Clock::now() + CharacterTime(options_.baud) * static_cast<int>(lastReplySize_ + 1));
        line_->Drain(kDrainTimeoutMs);
        Log("going away");
        // Closing the line, dropping queued chunks and resetting the framer means nothing from
        // before the absence reaches the line once it opens again.
        line_.reset();
        outgoing_.clear();
        framer_.Reset();
        // A negative back-after means gone for good. That is a normal end, status 0.
        if (options_.backAfterMs < 0) {
            return 0;
        }
        WaitFor(-1, Clock::now() + std::chrono::milliseconds(options_.backAfterMs));
        if (gStop) {
            break;
        }
        // Fault counting starts over with the new line. Sensor addresses and per-sensor counts
        // carry over.
        requests_ = 0;
        leaving_ = false;
        if (!OpenLine()) {
            return 1;
        }
    }
    Log("stopped");
    return 0;
}

bool Simulator::OpenLine()
{
    std::string error;
    line_ = options_.link.empty()
                ? Line::OpenDevice(options_.device, options_.baud, &error)
                : Line::CreatePseudoTerminal(options_.link, options_.baud, &error);
    if (!line_) {
        std::fprintf(stderr, "tq2296e-sim: %s\n", error.c_str());
        return false;
    }
    // The device path goes alone to stdout and is flushed at once, so a process reading the output
    // learns it without waiting for more.
    std::printf("%s\n", line_->DevicePath().c_str());
    std::fflush(stdout);
    const std::string via = options_.link.empty() ? "" : " (link " + options_.link + ")";
    std::string addresses = std::to_string(sensors_.front().Address());
    for (std::size_t i = 1; i < sensors_.size(); ++i) {
        addresses += ", " + std::to_string(sensors_[i].Address());
    }
    std::fprintf(stderr, "tq2296e-sim: %s %s, %d baud, on %s%s\n",
                 sensors_.size() == 1 ? "sensor at address" : "sensors at addresses",
                 addresses.c_str(), options_.baud, line_->DevicePath().c_str(), via.c_str());
    return true;
}

void Simulator::Handle(const Bytes& frame, Clock::time_point now)
{
    // Once it is to go away, the sensor takes no further request, also none
    // that a master queued up while the simulator waited for a processor.
    if (leaving_) {
        return;
    }
    // A far end set to another speed is treated as noise, as a real sensor would hear a wrong baud
    // rate.
    const int farEnd = line_->FarEndSpeed();
    if (farEnd > 0 && farEnd != options_.baud) {
        Log("not understood (the line is set to " + std::to_string(farEnd) + " baud):", frame);
        return;
    }
    if (!CrcMatches(frame)) {
        Log("ignored, CRC wrong:", frame);
        return;
    }
    // One sensor answers a request; a broadcast is carried out by all of them.
    SensorAnswer answer;
    std::size_t who = 0;
    // A unicast stops at the first sensor that takes the frame. A broadcast lets every sensor
    // carry it out, but only the first answer is kept. Humidity drifts with a period 1.5 times as
    // long, integer-divided.
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        SensorAnswer a = sensors_[i].Answer(frame, DriftAt(now, options_.driftPeriod),
                                            DriftAt(now, options_.driftPeriod * 3 / 2));
        if (!a.addressed) {
            continue;
        }
        if (!answer.addressed) {
            answer = std::move(a);
            who = i;
        }
        if (frame[0] != kBroadcast) {
            break;
        }
    }
    if (!answer.addressed) {
        Log("ignored, not for this sensor:", frame);
        return;
    }
    // Counts addressed requests only; the fault options are keyed on this count.
    ++requests_;
    Log("request", frame);
    Bytes sent = WithFaults(options_.faults, requests_, answer.reply);
    const int own = ++sensorRequests_[who];
    const std::uint8_t address = startAddresses_[who];
    // The range is inclusive. from 3, to 5 silences this sensor's 3rd, 4th and 5th request.
    // Broadcasts are never affected.
    for (const auto& silence : options_.silences) {
        if (frame[0] != kBroadcast && silence.address == address && own >= silence.from &&
            own <= silence.to) {
            sent.clear();
        }
    }
    if (sent.empty() && !answer.reply.empty()) {
        Log("no reply (fault)");
    }
    // Flipping both CRC bytes makes the frame arrive with a CRC that cannot match.
    if (badCrc_[who] && sent.size() >= 2) {
        sent[sent.size() - 2] ^= 0xFF;
        sent[sent.size() - 1] ^= 0xFF;
    }
    // Once set, Handle drops every later request until Run resets it after the line reopens.
    leaving_ = VanishesAfter(options_.faults, requests_);
    const auto late = RepliesLate(options_.faults, requests_)
                          ? std::chrono::milliseconds(options_.faults.lateByMs)
                          : std::chrono::milliseconds(0);
    Schedule(std::move(sent), answer, who, leaving_, now + late);
}

void Simulator::Schedule(Bytes reply, const SensorAnswer& answer, std::size_t sensor, bool vanish,
                         Clock::time_point now)
{
    // Never earlier than one character time after the queue's last chunk, so replies do not run
    // into each other. This keeps outgoing_ ordered by time.
    Clock::time_point at = now + std::chrono::milliseconds(options_.delayMs);
    if (!outgoing_.empty()) {
        at = std::max(at, outgoing_.back().at + CharacterTime(options_.baud));
    }
    Chunk last{.at = at,
               .bytes = {},
               .last = true,
               .wholeReply = reply,
               .newAddress = answer.newAddress,
               .sensor = sensor,
               .vanish = vanish};
    // Each byte but the last gets its own chunk, one character time apart. A 5-byte reply at t
    // sends at t, t+c, t+2c, t+3c, and the last chunk at t+4c. An empty reply still queues the
    // last chunk, so an address change or vanish still happens.
    if (options_.pace) {
        const auto step = CharacterTime(options_.baud);
        for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
            Chunk part;
            part.at = at;
            part.bytes = {reply[i]};
            outgoing_.push_back(std::move(part));
            at += step;
        }
        last.at = at;
        if (!reply.empty()) {
            last.bytes = {reply.back()};
        }
    } else {
        last.bytes = std::move(reply);
    }
    outgoing_.push_back(std::move(last));
}

bool Simulator::SendDue(Clock::time_point now)
{
    // Ends early, leaving later chunks queued, when a vanishing reply has gone out. Run then
    // clears them.
    while (!outgoing_.empty() && outgoing_.front().at <= now) {
        Chunk chunk = std::move(outgoing_.front());
        outgoing_.pop_front();
        // Logged before its last byte goes out: a master that has the whole
        // reply finds it in the log already.
        if (chunk.last && !chunk.wholeReply.empty()) {
            Log("reply  ", chunk.wholeReply);
        }
        if (!chunk.bytes.empty() && !line_->Write(chunk.bytes)) {
            Log("reply lost, nobody reads the line");
        }
        if (!chunk.last) {
            continue;
        }
        // Run uses this size to wait for the final reply to leave the line before closing it.
        lastReplySize_ = chunk.wholeReply.size();
        if (chunk.newAddress) {
            sensors_[chunk.sensor].SetAddress(*chunk.newAddress);
            Log("address is now " + std::to_string(*chunk.newAddress));
        }
        if (chunk.vanish) {
            return false;
        }
    }
    return true;
}

std::optional<Clock::time_point> Simulator::NextWake() const
{
    std::optional<Clock::time_point> wake = framer_.Deadline();
    // The front chunk is the earliest, since Schedule keeps the queue in time order. No framer
    // deadline and no chunk means waiting with no limit.
    if (!outgoing_.empty() && (!wake || outgoing_.front().at < *wake)) {
        wake = outgoing_.front().at;
    }
    return wake;
}

int Simulator::DriftAt(Clock::time_point now, int periodSeconds) const
{
    if (options_.drift == 0 || periodSeconds <= 0) {
        return 0;
    }
    // A sine around zero with the given amplitude in hundredths. With drift 50 and period 60 s, t
    // = 15 s gives +50 and t = 45 s gives -50.
    const double t = std::chrono::duration<double>(now - start_).count();
    return static_cast<int>(
        std::lround(options_.drift * std::sin(2 * std::numbers::pi * t / periodSeconds)));
}

void Simulator::Log(const std::string& what, const Bytes& bytes) const
{
    if (!options_.log) {
        return;
    }
    // Seconds since the simulator started, to milliseconds, right-aligned in nine columns.
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "%9.3f %s%s\n", t, what.c_str(), Hex(bytes).c_str());
}

}  // namespace tq::sim
