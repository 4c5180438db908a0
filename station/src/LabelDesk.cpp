/*
 * Sits in front of another listener and turns job outcomes into queued labels. A job's start
 * (Expect) and its outcome (OnOutcome) may come in either order: whichever is first waits in
 * m_expected or m_early under m_mutex, and the second calls Label. Label fills the fields, keeps
 * them for MadeFor and posts them to the spooler. Without a printer setting, a usable template or
 * an open queue, nothing is spooled and Queue reports why.
 */
#include "LabelDesk.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

namespace korvo::station {
namespace {

// The label's date is the UTC day as YYYY-MM-DD: ten characters and the terminator fit in 16
// bytes.
std::string TodayUtc() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// The job's SN as the label prints it (UTF-8); a lone surrogate becomes U+FFFD.
std::string Utf8Of(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// Only a job that ran, with its MAC written and not in doubt, earns a label; any SN step other
// than failed still earns one.
bool EarnsLabel(const Outcome& outcome) {
    return outcome.end == JobEnd::kRan && outcome.mac == Step::kSucceeded && !outcome.macInDoubt &&
           outcome.sn != Step::kFailed;
}

LabelDesk::LabelDesk(const std::string& settingsPath, Listener& next, LabelListener* news,
                     std::function<std::string()> stationName, std::function<std::string()> rangeName)
    : m_settingsPath(settingsPath), m_next(next), m_news(news), m_stationName(std::move(stationName)), m_rangeName(std::move(rangeName)),
      m_settings(ReadLabelSettings(settingsPath)) {
    // With no printer set there is no spooler, and each later Queue answers that no printer is
    // set.
    if (!m_settings.PrinterSet()) return;
    const label::FilledLabel loaded = LoadTemplate(m_settings);
    m_template = loaded.zpl;
    // A template error does not stop the queue from opening, but Queue refuses every label while
    // m_problem holds it.
    m_problem = loaded.error;
    std::string error;
    m_queue = label::LabelQueue::Open(label::LabelQueuePathBeside(settingsPath), &error);
    if (!m_queue) {
        m_problem = error;
        return;
    }
    label::PrinterAddress printer{m_settings.printer, m_settings.port};
    m_spooler = std::make_unique<label::LabelSpooler>(*m_queue, printer,
                                                      [this](const LabelNews& n) { Tell(n); });
    // What an earlier run left undecided is told once at start.
    for (const auto& row : m_queue->All()) {
        if (row.state != LabelState::kInDoubt) continue;
        LabelNews doubt;
        doubt.kind = LabelNews::Kind::kInDoubt;
        doubt.label = row;
        doubt.text = "the label of " + row.mac + " may not have printed (" + row.note +
                     "): check the printer, reprint it as a copy if it is missing";
        Tell(doubt);
    }
}

LabelDesk::~LabelDesk() = default;

void LabelDesk::Tell(const LabelNews& news) {
    if (m_news != nullptr) m_news->OnLabelNews(news);
}

void LabelDesk::Expect(JobId job, std::u16string_view snText, std::string type) {
    // Without a spooler, or for job 0, nothing is recorded for the job.
    if (!m_spooler || job == 0) return;
    // The names are taken here, as the job starts, not when it ends: the end
    // is told under a lock all jobs share.
    auto [station, range] = Names();
    Expected expected{Utf8Of(snText), std::move(type), std::move(station), std::move(range)};
    std::optional<Outcome> early;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_early.find(job);
        if (it == m_early.end()) {
            m_expected[job] = std::move(expected);
            return;
        }
        // The outcome came first; an entry without a value is a job that earned no label, and is
        // only erased.
        early = std::move(it->second);
        m_early.erase(it);
    }
    if (early) Label(*early, expected);
}

std::pair<std::string, std::string> LabelDesk::Names() {
    // Asking the ledger and reading the settings file for every unit would
    // wait on the ledger's lock each time: the names are read again only
    // when the settings file changed, or while the station has no name yet.
    std::error_code ignored;
    const auto stamp = std::filesystem::last_write_time(m_settingsPath, ignored);
    {
        std::lock_guard lock(m_mutex);
        // The lock guards only the cached names: the two lookups below run without it, so two
        // threads may both look them up, and the last one to store wins.
        if (!m_station.empty() && stamp == m_namesStamp) return {m_station, m_range};
    }
    std::string station = m_stationName();
    std::string range = m_rangeName();
    std::lock_guard lock(m_mutex);
    m_station = station;
    m_range = range;
    m_namesStamp = stamp;
    return {std::move(station), std::move(range)};
}

void LabelDesk::OnOutcome(const Outcome& outcome) {
    if (m_spooler) {
        const bool earns = EarnsLabel(outcome);
        std::optional<Expected> job;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_expected.find(outcome.job);
            if (it == m_expected.end()) {
                // The outcome came before Expect: it is parked, without a value when it earns no
                // label, so Expect only clears it.
                m_early[outcome.job] = earns ? std::optional<Outcome>(outcome) : std::nullopt;
            } else {
                job = std::move(it->second);
                m_expected.erase(it);
            }
        }
        if (job && earns) Label(outcome, *job);
    }
    m_next.OnOutcome(outcome);
}

void LabelDesk::Label(const Outcome& outcome, const Expected& job) {
    LabelFields fields;
    fields.mac = MacToUpperHex(outcome.macSent);
    // A job whose SN step did not succeed gets a blank SN on its label, not the typed text.
    fields.sn = outcome.sn == Step::kSucceeded ? job.sn : std::string();
    fields.model = job.type;
    fields.date = TodayUtc();
    fields.station = job.station;
    fields.range = job.range;
    {
        // For the window, which shows the label of the press it ends.
        constexpr size_t kMadeKept = 64;
        std::lock_guard lock(m_mutex);
        m_made[outcome.job] = fields;
        // Once more than 64 are held, the first entry is dropped, so at most 64 are kept.
        if (m_made.size() > kMadeKept) m_made.erase(m_made.begin());
    }
    // Posted: the engine tells outcomes under a lock all jobs share, and a
    // sync of the queue's file per unit would hold every job up.
    std::string error;
    if (!Queue(fields, Durability::kPosted, &error)) {
        LabelNews news;
        news.kind = LabelNews::Kind::kNotStored;
        news.text = error;
        Tell(news);
    }
}

bool LabelDesk::Print(const LabelFields& fields, std::string* error) {
    return Queue(fields, Durability::kOnDisk, error);
}

bool LabelDesk::Queue(const LabelFields& fields, Durability durability, std::string* error) {
    // No spooler means either no printer was set (m_problem empty) or the queue failed to open
    // (its error is in m_problem).
    if (!m_spooler) {
        *error = m_problem.empty() ? "no label printer is set ([LABEL] PRINTER in Account.ini)" : m_problem;
        return false;
    }
    if (!m_problem.empty()) {
        *error = m_problem;
        return false;
    }
    const label::FilledLabel filled = FillTemplate(m_template, fields, m_settings);
    if (!filled.error.empty()) {
        *error = filled.error;
        return false;
    }
    // A post reports no failure here; only a submit that returns 0 is reported, as a label that
    // could not be queued.
    if (durability == Durability::kPosted) {
        m_spooler->Post(fields.mac, fields.sn, filled.zpl, fields.copy);
    } else if (m_spooler->Submit(fields.mac, fields.sn, filled.zpl, fields.copy) == 0) {
        *error = "the label of " + fields.mac + " could not be queued";
        return false;
    }
    return true;
}

std::optional<LabelFields> LabelDesk::MadeFor(JobId job) {
    std::lock_guard lock(m_mutex);
    const auto it = m_made.find(job);
    if (it == m_made.end()) return std::nullopt;
    return it->second;
}

void LabelDesk::Retry() {
    if (m_spooler) m_spooler->Retry();
}

bool LabelDesk::WaitUntilNoneWaiting(std::chrono::milliseconds wait) {
    // Without a spooler there is nothing to wait for, so this answers true at once.
    return !m_spooler || m_spooler->WaitUntilNoneWaiting(wait);
}

}  // namespace korvo::station
