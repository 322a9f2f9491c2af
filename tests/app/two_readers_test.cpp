// Qt Test of TForm1 with two readers over the fakes: each reader's card is two tokens of the fake module
// whose slots name the reader. The window shows the current reader's card alone, in every order of insertion
// and removal, and the other card once the shown one has left.
#include "window_fixture.h"

#include <QTest>
#include <string>
#include <vector>

using namespace kalvo::test;

namespace {

constexpr const char* kOtherReader = "Fake Reader 00 01";

// The two tokens of one card, in slots that name its reader.
std::vector<fakep11::Slot> CardOf(CK_SLOT_ID first, const char* reader, const char* holder,
                                  const char* serial) {
    std::vector<fakep11::Slot> tokens{Token(first, "HPC-Entry", holder, serial),
                                      Token(first + 1, "HPC-Qualified", holder, serial)};
    for (fakep11::Slot& slot : tokens)
        slot.Description = reader;
    return tokens;
}

std::vector<fakep11::Slot> TwoCards() {
    std::vector<fakep11::Slot> tokens = CardOf(1, kReader, "Ana Novak", "0000000001");
    const std::vector<fakep11::Slot> other = CardOf(11, kOtherReader, "Bor Kos", "0000000002");
    tokens.insert(tokens.end(), other.begin(), other.end());
    return tokens;
}

} // namespace

class TestTwoReaders : public WindowTest {
    Q_OBJECT

    // Waits until the window shows the card of that holder, and only it.
    static bool Shows(const WindowFixture& f, const QString& holder) {
        return QTest::qWaitFor(
            [&] {
                const QString entry = f.memo("meEntry");
                return entry.count(QStringLiteral("Vrsta potrdila : HPC-Entry")) == 1 &&
                       entry.contains(QStringLiteral("Digitalno potrdilo : ") + holder) && f.detailsEnabled();
            },
            kWait);
    }

private slots:
    void onlyTheCurrentReadersCardIsShown_data() {
        QTest::addColumn<bool>("firstReaderFirst");
        QTest::newRow("first reader, then second") << true;
        QTest::newRow("second reader, then first") << false;
    }
    void onlyTheCurrentReadersCardIsShown() {
        QFETCH(bool, firstReaderFirst);
        WindowFixture f(*script_, {.tokens = TwoCards()});
        MessageBoxAnswerer boxes;
        fakepcsc::AddReader(kOtherReader);
        QVERIFY(f.readerSeen());
        const char* first = firstReaderFirst ? kReader : kOtherReader;
        const char* second = firstReaderFirst ? kOtherReader : kReader;
        const QString firstHolder =
            firstReaderFirst ? QStringLiteral("Ana Novak") : QStringLiteral("Bor Kos");
        const QString secondHolder =
            firstReaderFirst ? QStringLiteral("Bor Kos") : QStringLiteral("Ana Novak");

        ScriptPinRecordsOf(first, kNewCard);
        fakepcsc::InsertCard(first, kAtrV6);
        QVERIFY(Shows(f, firstHolder));
        fakepcsc::InsertCard(second, kAtrV6);
        // Polled, delivered, and nothing of it shown: the memos hold one card's tokens only.
        QTest::qWait(400);
        QVERIFY(Shows(f, firstHolder));
        QVERIFY(!f.memo("meEntry").contains(secondHolder));
        QVERIFY(!f.memo("meQualified").contains(secondHolder));

        // The shown card leaves: the other one is read and shown in its place.
        ScriptPinRecordsOf(second, kNewCard);
        fakepcsc::RemoveCard(first);
        QVERIFY(Shows(f, secondHolder));
        QVERIFY(!f.memo("meEntry").contains(firstHolder));
        QCOMPARE(f.placeholder("meEntry"), QString());

        fakepcsc::RemoveCard(second);
        QTRY_COMPARE_WITH_TIMEOUT(f.placeholder("meEntry"), QStringLiteral("Vstavi profesionalno kartico!"),
                                  kWait);
        QVERIFY(f.memo("meEntry").isEmpty());
        QCOMPARE(boxes.texts, QStringList{});
    }

    // The card not shown leaves: nothing changes.
    void anotherReadersCardLeavingChangesNothing() {
        WindowFixture f(*script_, {.tokens = TwoCards()});
        MessageBoxAnswerer boxes;
        fakepcsc::AddReader(kOtherReader);
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kNewCard));
        fakepcsc::InsertCard(kOtherReader, kAtrV6);
        QTest::qWait(300);
        const QString shown = f.memo("meEntry");
        fakepcsc::RemoveCard(kOtherReader);
        QTest::qWait(300);
        QCOMPARE(f.memo("meEntry"), shown);
        QVERIFY(shown.contains(QStringLiteral("Ana Novak")));
        QVERIFY(f.enabled("btChangePIN"));
    }
};

QTEST_MAIN(TestTwoReaders)
#include "two_readers_test.moc"
