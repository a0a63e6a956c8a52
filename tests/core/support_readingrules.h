/*
 * Feeds texts to a SettingsStore and checks what its typed readers make of them. A test calls
 * readingRuleRows() in its data slot and checkReadingRule() in the slot that runs per row, so the
 * same table serves whichever medium the store uses at that time. The value is written through one
 * store object and read through another, and must therefore survive outside the object.
 */
#pragma once

// The store's reading rules as a table, for every medium's test.

#include "core/settings.h"

#include <QString>
#include <QVariant>
#include <QtTest>

#include <climits>

namespace pelmora {

// Goes through the table as an int, which needs no meta-type registration, and is cast back before
// readAs().
enum Reader { Text, Integer, Flag };

// Reads `section`/`name` with `reader`; the value as a variant.
inline QVariant readAs(const SettingsStore &s, Reader reader, const QString &section, const QString &name,
                       const QVariant &fallback)
{
    // The fallback is converted to the reader's own type, and the result carries that type too, so
    // it can be compared with the `expected` variant.
    switch (reader) {
    case Text: return s.readString(section, name, fallback.toString());
    case Integer: return s.readInteger(section, name, fallback.toInt());
    case Flag: return s.readBool(section, name, fallback.toBool());
    }
    return {};
}

// A value written as text (unless not `present`) and read back with the
// row's reader and default.
inline void readingRuleRows()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("reader");
    QTest::addColumn<QVariant>("fallback");
    QTest::addColumn<QVariant>("expected");

    // No stored text in these rows means 99, so 99 as the expected value shows that the text was
    // refused.
    auto integer = [](const char *row, const QString &stored, int expected) {
        QTest::newRow(row) << true << stored << int(Integer) << QVariant(99) << QVariant(expected);
    };
    integer("int plain", "42", 42);
    integer("int leading blanks", "  42", 42);
    integer("int trailing blank", "42 ", 99);
    integer("int leading zeros", "007", 7);
    integer("int many zeros", "00000000000000000042", 42);
    integer("int plus", "+5", 5);
    // 0x, 0X and $ all begin a hex number: 2A is 2 * 16 + 10 = 42. Unlike decimals, hex takes
    // neither blanks nor a sign in front.
    integer("int 0x", "0x2A", 42);
    integer("int 0X lower", "0X2a", 42);
    integer("int dollar", "$2a", 42);
    integer("int 0x alone", "0x", 99);
    integer("int 0x after blanks", "  0x2A", 99);
    integer("int dollar alone", "$", 99);
    integer("int minus dollar", "-$2a", 99);
    // Eight hex digits fill all 32 bits and are read as two's complement, so eight F give -1. A
    // value needing a 33rd bit is refused.
    integer("int eight F", "$FFFFFFFF", -1);
    integer("int 0x eight f", "0xffffffff", -1);
    integer("int hex too wide", "$100000000", 99);
    integer("int max", "2147483647", INT_MAX);
    // One step outside the int range gives the fallback, not a wrapped or clamped number.
    integer("int max+1", "2147483648", 99);
    integer("int min", "-2147483648", INT_MIN);
    integer("int min-1", "-2147483649", 99);
    integer("int huge", "99999999999999999999", 99);
    integer("int sign alone", "-", 99);
    integer("int letters", "abc", 99);
    integer("int trailing letter", "12a", 99);
    integer("int blanks only", "   ", 99);
    integer("int empty", "", 99);
    QTest::newRow("int missing") << false << QString() << int(Integer) << QVariant(99) << QVariant(99);

    auto flag = [](const char *row, const QString &stored, bool fallback, bool expected) {
        QTest::newRow(row) << true << stored << int(Flag) << QVariant(fallback) << QVariant(expected);
    };
    // For texts that are numbers the fallback is the opposite of the expected value, so a reader
    // that just returned the fallback would fail. "yes" is no number and gives the fallback either
    // way.
    flag("flag 1", "1", false, true);
    flag("flag 2", "2", false, true);
    flag("flag -1", "-1", false, true);
    flag("flag 0", "0", true, false);
    flag("flag 0x0", "0x0", true, false);
    flag("flag yes, default true", "yes", true, true);
    flag("flag yes, default false", "yes", false, false);
    flag("flag empty", "", true, true);
    QTest::newRow("flag missing") << false << QString() << int(Flag) << QVariant(true) << QVariant(true);

    auto text = [](const char *row, const QString &stored, const QString &expected) {
        QTest::newRow(row) << true << stored << int(Text) << QVariant(QStringLiteral("\\"))
                           << QVariant(expected);
    };
    text("text plain", "/home/me", "/home/me");
    // Unlike numbers and flags, an empty text counts as a value of its own.
    text("text empty is not the default", "", "");
    text("text ends at NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "a");
    QTest::newRow("text missing") << false << QString() << int(Text) << QVariant(QStringLiteral("\\"))
                                  << QVariant(QStringLiteral("\\"));
}

// Nothing is removed here, so the caller has to empty the store before each row. Otherwise "text
// missing" would find the "a" left by the row before it.
inline void checkReadingRule()
{
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(int, reader);
    QFETCH(QVariant, fallback);
    QFETCH(QVariant, expected);
    if (present)
        SettingsStore().writeString(QStringLiteral("Custom"), QStringLiteral("v"), stored);
    QCOMPARE(readAs(SettingsStore(), Reader(reader), QStringLiteral("Custom"), QStringLiteral("v"), fallback),
             expected);
}

} // namespace pelmora
