// The reminder's kept file and schedule with a clock the test sets: when a notification is due, what it says,
// what the file holds after a card was read, and how it is written.
#include "card_controller.h"
#include "card_record.h"
#include "kept_card.h"
#include "schedule.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <random>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kalvo::reminder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// 3 January 2027 at 09:00. The hour matters: the cases below move it across midnight to tell
// calendar days from spans of 24 hours.
const WallTime kNow = sys_days{2027y / January / 3} + 9h;

KeptCertificate Certificate(const std::string& token, const std::string& name, WallTime notAfter) {
    return {token, name, notAfter};
}

// Without a second argument the reminder has never notified. An empty list still makes a card,
// which differs from a default ReminderState, where Card is unset.
ReminderState StateWith(std::vector<KeptCertificate> certificates, std::optional<WallTime> notified = {}) {
    ReminderState state;
    state.Card = KeptCard{"8038600000012345", std::move(certificates)};
    state.LastNotified = notified;
    return state;
}

// One row per situation: the kept state, and whether the reminder notifies now.
struct ScheduleCase {
    const char* name;
    ReminderState state;
    bool due;
};

// Default settings are used throughout. The time left counts in whole days, so 30 days and 23
// hours is still 30 and due, while 31 days is not. The repeat counts dates rather than hours.
TEST(ReminderSchedule, NotifiesWithinTheLeadTimeAndAgainAfterAFewDays) {
    const WallTime distant = kNow + days{400};
    // Two rows fix how the repeat is counted. kNow - 2 days + 14h is 1 January 23:00, two dates
    // back, so not due. kNow - 3 days + 5h is 31 December 14:00, only 2 days and 19 hours ago but
    // three dates back, so due. A last notification in the future must not silence the reminder
    // until the clock catches up.
    const ScheduleCase cases[] = {
        {"no card read yet", ReminderState{}, false},
        {"a card without certificates", StateWith({}), false},
        {"none expiring", StateWith({Certificate("HPC-Entry", "Ana Novak", distant)}), false},
        {"one at 31 days", StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{31})}), false},
        {"one at 30 days and 23 hours",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{30} + 23h)}), true},
        {"one at 30 days", StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{30})}), true},
        {"one ended yesterday", StateWith({Certificate("HPC-Entry", "Ana Novak", kNow - days{1})}), true},
        {"reminded 1 day ago",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow - days{1}), false},
        {"reminded earlier today",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow - 2h), false},
        {"reminded 2 days ago, late in the evening",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow - days{2} + 14h), false},
        {"reminded 3 calendar days ago, later in the day",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow - days{3} + 5h), true},
        {"reminded 4 days ago",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow - days{4}), true},
        {"reminded on a day still to come (the clock was put back)",
         StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{10})}, kNow + days{2}), true},
        {"card read since without it, reminded yesterday",
         StateWith({Certificate("HPC-Entry", "Ana Novak", distant),
                    Certificate("HPC-Qualified", "Ana Novak", distant)},
                   kNow - days{1}),
         false},
        {"card read since without it, reminded long ago",
         StateWith({Certificate("HPC-Entry", "Ana Novak", distant)}, kNow - days{40}), false},
    };
    for (const ScheduleCase& c : cases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the others; the name tells
        // which row failed.
        EXPECT_EQ(NotificationDue(c.state, kNow, ReminderSettings{}), c.due) << c.name;
    }
}

// One state, 45 days before the end and 5 days after the last notification, is judged under three
// settings, so that only the settings can change the answer.
TEST(ReminderSchedule, TheSettingsMoveTheLeadTimeAndTheRepeat) {
    const ReminderState state =
        StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{45})}, kNow - days{5});
    // 45 days left is outside a lead of 30, so the elapsed repeat does not matter.
    EXPECT_FALSE(NotificationDue(state, kNow, {.LeadDays = 30, .RepeatDays = 3}));
    // 45 is within 60 and 5 days have passed of the 3 required: both conditions hold.
    EXPECT_TRUE(NotificationDue(state, kNow, {.LeadDays = 60, .RepeatDays = 3}));
    // Within the lead, but only 5 of 7 days have passed.
    EXPECT_FALSE(NotificationDue(state, kNow, {.LeadDays = 60, .RepeatDays = 7}));
    // Out of bounds: a repeat of 0 days would notify at every login.
    EXPECT_EQ(ClampedSettings({.LeadDays = -5, .RepeatDays = 0}).RepeatDays, 1);
    // Values above the upper bounds come back as the bounds themselves, each field on its own.
    EXPECT_EQ(ClampedSettings({.LeadDays = 5000, .RepeatDays = 1000}).LeadDays, kMaxLeadDays);
    EXPECT_EQ(ClampedSettings({.LeadDays = 5000, .RepeatDays = 1000}).RepeatDays, kMaxRepeatDays);
}

// The state lists the ends as 1000, 20 and 5 days ahead. The first drops out under the default
// lead, and the other two must come back in reverse of their stored order, so a plain filter would
// fail here.
TEST(ReminderSchedule, OnlyTheExpiringCertificatesSoonestFirst) {
    const ReminderState state =
        StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{1000}),
                   Certificate("HPC-Qualified", "Ana Novak (kvalificirano)", kNow + days{20}),
                   Certificate("HPC-Entry", "Ana Novak (šifriranje)", kNow + days{5})});
    const std::vector<KeptCertificate> expiring = ExpiringCertificates(state, kNow, {});
    ASSERT_EQ(expiring.size(), 2U);
    EXPECT_EQ(expiring[0].CommonName, "Ana Novak (šifriranje)");
    EXPECT_EQ(expiring[1].CommonName, "Ana Novak (kvalificirano)");
}

TEST(ReminderText, SaysWhichCertificateOnWhichDayAndWhatToDo) {
    // Twenty days ahead, so the wording is in the future tense, and the day is written as
    // day.month.year without the hour.
    const ReminderText one = NotificationText(
        {Certificate("HPC-Entry", "Ana Novak (šifriranje)", sys_days{2027y / January / 23} + 12h)}, kNow);
    EXPECT_EQ(one.Summary, "Potrdilo na kartici kmalu poteče");
    EXPECT_THAT(one.Body, HasSubstr("Potrdilo HPC-Entry (Ana Novak (šifriranje)) poteče 23.01.2027.\n"));
    EXPECT_THAT(one.Body, HasSubstr("Naročite novo kartico pri izdajatelju."));

    // An empty common name leaves out the parentheses too. Its end, 1 January, lies before kNow
    // and takes the past tense, while the second line stays in the future; the summary has to
    // cover both.
    const ReminderText two =
        NotificationText({Certificate("HPC-Qualified", "", kNow - days{2}),
                          Certificate("HPC-Entry", "Ana Novak", sys_days{2027y / February / 1})},
                         kNow);
    EXPECT_EQ(two.Summary, "Potrdila na kartici so potekla ali kmalu potečejo");
    EXPECT_THAT(two.Body, HasSubstr("Potrdilo HPC-Qualified je poteklo 01.01.2027.\n"));
    EXPECT_THAT(two.Body, HasSubstr("Potrdilo HPC-Entry (Ana Novak) poteče 01.02.2027.\n"));
}

TEST(ReminderText, ABalloonNamesWhatFitsAndAlwaysSaysWhatToDo) {
    std::vector<KeptCertificate> many;
    // The first certificate ends exactly at kNow, which already counts as ended; that is why the
    // line looked for below says "je poteklo".
    for (int i = 0; i < 6; ++i)
        many.push_back(
            Certificate("HPC-Qualified", "Žiga Boštjan Čedomir Kovačič (kvalificirano)", kNow + days{i}));
    const ReminderText whole = NotificationText(many, kNow);
    // Makes sure that the six lines really exceed the limit; otherwise the shortened text would
    // prove nothing.
    EXPECT_GT(whole.Body.size(), kBalloonBodyBytes);
    const ReminderText cut = NotificationText(many, kNow, kBalloonBodyBytes);
    // The limit is in bytes, not characters: letters such as Ž and č take two each in UTF-8.
    EXPECT_LE(cut.Body.size(), kBalloonBodyBytes);
    EXPECT_THAT(
        cut.Body,
        HasSubstr("Potrdilo HPC-Qualified (Žiga Boštjan Čedomir Kovačič (kvalificirano)) je poteklo"));
    // A certificate's line ends in its date, so this ending can only come from a separate line.
    // The words before it are left open, since they may depend on how many lines fit.
    EXPECT_THAT(cut.Body, HasSubstr(" potrdil.\n"));
    EXPECT_THAT(cut.Body, HasSubstr("Naročite novo kartico pri izdajatelju."));
    // One that fits is left whole.
    EXPECT_EQ(NotificationText({many[0]}, kNow, kBalloonBodyBytes).Body,
              NotificationText({many[0]}, kNow).Body);
}

// A line feed in a name could start a line that looks like the reminder's own, and U+202E would
// make the text after it display from right to left. Both must appear as visible escapes, with a
// literal backslash.
TEST(ReminderText, ANameFromTheCardNeitherBreaksALineNorTurnsOne) {
    const ReminderText text =
        NotificationText({Certificate("HPC-Entry", "Ana\nNovak\u202E", kNow + days{3})}, kNow);
    EXPECT_THAT(text.Body, HasSubstr("(Ana\\u000ANovak\\u202E)"));
}

// A folder of the test's own.
class KeptFile : public ::testing::Test {
protected:
    // A random name keeps runs apart, and create_directory returns false for a folder that already
    // exists, which stops the test. The folders ORVA and Kalvo are deliberately not made, so
    // saving has to create them.
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("kalvo-reminder-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(root_)) << root_;
        file_ = root_ / "ORVA" / "Kalvo" / "reminder.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The raw bytes, without line end translation. A file that cannot be opened gives an empty
    // string.
    static std::string Text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    fs::path file_;
};

TEST_F(KeptFile, WrittenAndReadBackInItsFolderTheUsersAlone) {
    // The odd second in the end time shows that saving does not round to minutes.
    const ReminderState state = StateWith(
        {Certificate("HPC-Entry", "Žiga Kovačič", sys_days{2027y / March / 5} + 12h + 30min + 1s)}, kNow);
    SaveState(file_, state);
    EXPECT_EQ(LoadState(file_), state);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
#endif
    // Only the file itself is left in the folder: no temporary beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"reminder.json"});
    EXPECT_THAT(Text(file_), HasSubstr("\"notAfter\": \"2027-03-05T12:30:01\""));
}

// Reading a card replaces the card but must carry the last notification over; if it were lost, a
// card read would start the repeat afresh.
TEST_F(KeptFile, ACardReadKeepsWhenTheReminderLastNotified) {
    SaveState(file_, StateWith({Certificate("HPC-Entry", "Ana Novak", kNow + days{5})}, kNow - days{1}));
    const KeptCard renewed{"8038600000099999", {Certificate("HPC-Entry", "Ana Novak", kNow + days{1000})}};
    ASSERT_TRUE(KeepCard(file_, renewed));
    const ReminderState state = LoadState(file_);
    EXPECT_EQ(state.Card, renewed);
    EXPECT_EQ(state.LastNotified, kNow - days{1});
}

TEST_F(KeptFile, AMissingBrokenOrHugeFileIsAnEmptyState) {
    // Neither the file nor its folder exists yet.
    EXPECT_EQ(LoadState(file_), ReminderState{});
    // An ofstream makes no folders, so they have to exist before the broken texts are written.
    fs::create_directories(file_.parent_path());
    // Unparsable text, valid JSON of the wrong shape, bytes that are not UTF-8, and a file one
    // byte over the size limit. LoadState must return for each of them without throwing.
    const std::string broken[] = {
        "", "{", "[]", "{\"card\": 5}", "\xff\xfe", std::string(kMaxKeptFileSize + 1, ' ')};
    for (const std::string& text : broken) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before it is loaded.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
        const ReminderState state = LoadState(file_);
        EXPECT_FALSE(NotificationDue(state, kNow, {})) << text.substr(0, 20);
    }
    // A certificate without a readable end is left out; the others stay.
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << R"({"card": {"serialNumber": "1", "certificates": [{"token": "HPC-Entry", "notAfter": "soon"},
              {"token": "HPC-Entry", "commonName": "A", "notAfter": "2027-01-10T00:00:00"}]},
              "lastNotified": "2027-02-30T00:00:00"})";
    const ReminderState state = LoadState(file_);
    ASSERT_TRUE(state.Card);
    ASSERT_EQ(state.Card->Certificates.size(), 1U);
    EXPECT_EQ(state.Card->Certificates[0].CommonName, "A");
    // 30 February does not exist, so the time counts as never notified while the card beside it is
    // kept.
    EXPECT_FALSE(state.LastNotified);
}

TEST_F(KeptFile, AFolderThatCannotBeMadeIsAReadThatStillSucceeds) {
    // A plain file takes the name of the first folder, so creating the path fails. KeepCard
    // reports this as false, whereas SaveState throws.
    std::ofstream(root_ / "ORVA") << "a file where the folder should be";
    EXPECT_FALSE(KeepCard(file_, KeptCard{"1", {}}));
    EXPECT_THROW(SaveState(file_, ReminderState{}), std::runtime_error);
}

#ifndef _WIN32
TEST_F(KeptFile, TheDefaultPlaceIsBesideKalvosSettings) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text that getenv's pointer refers to; afterwards
    // the pointer is only compared with null.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    EXPECT_EQ(DefaultStorePath(), root_ / "ORVA" / "Kalvo" / "reminder.json");
    setenv("XDG_CONFIG_HOME", "relative/config", 1); // ignored, as Qt ignores it
    // Three steps up from reminder.json, past Kalvo and ORVA, is the configuration folder. Only
    // its name is checked, as the home folder differs between machines.
    EXPECT_EQ(DefaultStorePath().parent_path().parent_path().parent_path().filename(), ".config");
    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process see the environment as it was.
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
#endif

// A view as the controller publishes it after a read: the subject holds more than the common name (the
// holder's serial number, an e-mail address), the memo the holder's extensions with a birth date.
CardView ReadView() {
    CardView view;
    view.Absent = false;
    // The card's serial number stands only in the third of these lines, so the kept number has to
    // be taken from this text, while the birth date and number after it must stay behind.
    view.Report.EntryLines = {"Vrsta potrdila : HPC-Entry", "Verzija kartice : 6",
                              "Serijska številka : 8038600000012345", "   Datum rojstva : 15.03.1975",
                              "   Številka ORVA : 123456789"};
    TokenCertificates entry;
    entry.Label = "HPC-Entry";
    CertificateDetails details;
    details.Subject = {{"2.5.4.6", "C", "SI"},
                       {"2.5.4.3", "CN", "Žiga Kovačič"},
                       {"2.5.4.5", "serialNumber", "PNOSI-15031975"},
                       {"1.2.840.113549.1.9.1", "emailAddress", "ziga@example.org"}};
    details.Issuer = {{"2.5.4.3", "CN", "Demo HPC CA"}};
    details.SerialNumber = "03:E9";
    details.NotAfter = kNow + days{20};
    // A run of one letter, so that even a part of the fingerprint in the file would match the
    // search for "AAAA".
    details.Sha1 = std::string(40, 'A');
    entry.Certificates.push_back(details);
    view.Certificates.push_back(entry);
    return view;
}

TEST_F(KeptFile, HoldsNothingPersonalButTheCommonName) {
    KeepCardRead(ReadView(), file_);
    const std::string text = Text(file_);
    EXPECT_THAT(text, HasSubstr("\"serialNumber\": \"8038600000012345\""));
    EXPECT_THAT(text, HasSubstr("\"commonName\": \"Žiga Kovačič\""));
    EXPECT_THAT(text, HasSubstr("\"token\": \"HPC-Entry\""));
    // Each text comes from a different part of the view: the entry lines, the subject, the issuer,
    // the serial number and the fingerprint. "1975" catches the birth date in both places it
    // occurs.
    for (const char* personal :
         {"1975", "123456789", "ziga@example.org", "PNOSI", "Demo HPC CA", "03:E9", "AAAA"})
        EXPECT_THAT(text, Not(HasSubstr(personal))) << personal;
}

TEST_F(KeptFile, AViewWithoutCertificatesWritesNothing) {
    CardView view = ReadView();
    // The entry lines still hold the card's serial number, which alone is not enough for a file to
    // be written.
    view.Certificates.clear();
    KeepCardRead(view, file_);
    EXPECT_FALSE(fs::exists(file_));
}

} // namespace
} // namespace kalvo::reminder
