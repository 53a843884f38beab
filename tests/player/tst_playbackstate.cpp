/*
 * Calls PlayerComponent::nextPlaybackStep directly, with no player or engine behind it. Each data
 * row pairs a set of flags with the memory of an earlier step, both put together by the small
 * builders at the top, and names the expected outcome. One test makes a step from the row, then
 * feeds the result back in and expects the second step to be silent. The other looks only at the
 * buffering percentage that a step stores, starting from a default memory.
 */
#include "player/playercomponent.h"

#include <QTest>

using Flags = PlayerComponent::PlaybackFlags;
using Memory = PlayerComponent::PlaybackMemory;
using State = PlayerComponent::State;

namespace {
// With paused and coreActive both false, the rows expect Buffering. The error and the canceled
// flag keep their defaults, and the default percentage of 100 stands for a full cache.
Flags inPlayback(bool paused, bool coreActive, int bufferingPercent = 100, bool windowVisible = false)
{
    Flags flags;
    flags.inPlayback = true;
    flags.paused = paused;
    flags.playbackActive = coreActive;
    flags.bufferingPercent = bufferingPercent;
    flags.windowVisible = windowVisible;
    return flags;
}

// Leaves inPlayback at its default, which the rows rely on to mean that no file is playing. The
// "finished, full" row also relies on the default percentage being 100.
Flags ended(bool canceled, const QString& error = QString())
{
    Flags flags;
    flags.canceled = canceled;
    flags.error = error;
    return flags;
}

// The flags come in by value, so a row can wrap another builder's result. Wrapped around
// inPlayback(), this gives a file that plays while the error of the file before is still set.
Flags withError(Flags flags, const QString& error)
{
    flags.error = error;
    return flags;
}

Flags withCanceled(Flags flags)
{
    flags.canceled = true;
    return flags;
}

Flags withWindow(Flags flags)
{
    flags.windowVisible = true;
    return flags;
}

// The braces fill the fields by position, so the order here must follow the declaration of
// PlaybackMemory. The default of -1 matches none of the percentages used in the rows.
Memory was(State state, int lastBufferingPercent = -1, bool videoPlaybackActive = false)
{
    return Memory { state, lastBufferingPercent, videoPlaybackActive };
}

// Marks a row that expects no buffering signal. It cannot be 0, because 0 is a report that some
// rows do expect.
const int NoReport = -1;
}

// QtTest keeps the column values in its own type-erased store, so both structs must be known to
// the meta-type system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(PlayerComponent::PlaybackFlags)
Q_DECLARE_METATYPE(PlayerComponent::PlaybackMemory)

// The state rules on their own: the engine's flags and what the last drain left behind, in; the state to
// enter and the signals that are due, out.
class TestPlaybackState : public QObject {
    Q_OBJECT
private slots:
    void rules_data()
    {
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<Memory>("previous");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("bufferingReport");
        QTest::addColumn<bool>("videoActive");

        using P = PlayerComponent;

        // Out of playback: the error text wins over the stop, the stop over a plain end.
        QTest::newRow("initial flags stay finished") << Flags() << Memory() << P::Finished << NoReport << false;
        QTest::newRow("played to the end")
            << ended(false) << was(P::Playing, 100, true) << P::Finished << NoReport << false;
        QTest::newRow("stopped") << ended(true) << was(P::Playing, 100, true) << P::Canceled << NoReport << false;
        QTest::newRow("engine error") << ended(false, "loading failed") << was(P::Buffering, 0) << P::Error << NoReport
                                      << false;
        QTest::newRow("error wins over the stop")
            << ended(true, "loading failed") << was(P::Playing, 100) << P::Error << NoReport << false;
        QTest::newRow("a second error stays in error")
            << ended(false, "another failure") << was(P::Error, 100) << P::Error << NoReport << false;
        // The memory says Canceled but the canceled flag is off, and Finished is expected: the
        // state follows from the current flags, not from the state before.
        QTest::newRow("canceled, then finished without a stop")
            << ended(false) << was(P::Canceled, 100) << P::Finished << NoReport << false;

        // In playback: pause wins over everything; the last file's error and stop no longer count.
        QTest::newRow("paused") << inPlayback(true, true) << was(P::Playing, 100) << P::Paused << NoReport << false;
        // An idle core at 30 percent would be Buffering without the pause. With it, neither that
        // state nor a percentage report may appear.
        QTest::newRow("paused while the core idles")
            << inPlayback(true, false, 30) << was(P::Buffering, 30) << P::Paused << NoReport << false;
        QTest::newRow("playing") << inPlayback(false, true) << was(P::Buffering, 0) << P::Playing << NoReport << false;
        QTest::newRow("playing ignores the last file's error") << withError(inPlayback(false, true), "loading failed")
                                                               << was(P::Error, 100) << P::Playing << NoReport << false;
        QTest::newRow("playing ignores the last file's stop")
            << withCanceled(inPlayback(false, true)) << was(P::Canceled, 100) << P::Playing << NoReport << false;
        QTest::newRow("paused ignores the last file's error") << withError(inPlayback(true, false), "loading failed")
                                                              << was(P::Error, 100) << P::Paused << NoReport << false;

        // Buffering: reported on entry, then only when the percentage moves; a full cache reads as 0.
        QTest::newRow("entering buffering with a full cache reports 0")
            << inPlayback(false, false, 100) << was(P::Finished, 100) << P::Buffering << 0 << false;
        QTest::newRow("entering buffering reports the percentage")
            << inPlayback(false, false, 40) << was(P::Playing, 40) << P::Buffering << 40 << false;
        // The remembered 40 equals the new 40, yet a report is due because the previous state was
        // Paused. An equal percentage silences the report only while the state stays Buffering.
        QTest::newRow("entering buffering repeats the percentage sent last time")
            << inPlayback(false, false, 40) << was(P::Paused, 40) << P::Buffering << 40 << false;
        QTest::newRow("buffering, percentage moved")
            << inPlayback(false, false, 55) << was(P::Buffering, 40) << P::Buffering << 55 << false;
        QTest::newRow("buffering, percentage unchanged")
            << inPlayback(false, false, 40) << was(P::Buffering, 40) << P::Buffering << NoReport << false;
        // 100 is turned into 0 before the comparison: 0 differs from the remembered 70, so 0 is
        // reported. In the next row the remembered value is already 0, and nothing is sent.
        QTest::newRow("buffering, cache full while the core still idles")
            << inPlayback(false, false, 100) << was(P::Buffering, 70) << P::Buffering << 0 << false;
        QTest::newRow("buffering, full cache after 0 was sent")
            << inPlayback(false, false, 100) << was(P::Buffering, 0) << P::Buffering << NoReport << false;

        // Video playback is active only while playing with the video output configured.
        QTest::newRow("playing with video")
            << inPlayback(false, true, 100, true) << was(P::Buffering, 0) << P::Playing << NoReport << true;
        QTest::newRow("still playing with video")
            << inPlayback(false, true, 100, true) << was(P::Playing, 100, true) << P::Playing << NoReport << true;
        // The state stays Playing while the video flag falls, so the two kinds of change must be
        // detected separately.
        QTest::newRow("video output goes while playing")
            << inPlayback(false, true) << was(P::Playing, 100, true) << P::Playing << NoReport << false;
        QTest::newRow("paused with video")
            << inPlayback(true, true, 100, true) << was(P::Playing, 100, true) << P::Paused << NoReport << false;
        QTest::newRow("buffering with video")
            << inPlayback(false, false, 20, true) << was(P::Playing, 100, true) << P::Buffering << 20 << false;
        QTest::newRow("stopped with the video output still configured")
            << withWindow(ended(true)) << was(P::Playing, 100, true) << P::Canceled << NoReport << false;
    }

    void rules()
    {
        QFETCH(Flags, flags);
        QFETCH(Memory, previous);
        QFETCH(State, state);
        QFETCH(int, bufferingReport);
        QFETCH(bool, videoActive);

        const PlayerComponent::PlaybackStep step = PlayerComponent::nextPlaybackStep(flags, previous);
        QCOMPARE(step.next.state, state);
        // Whether a state was entered is worked out from the row instead of being a column: Error
        // after Error, for example, must not count as entered.
        QCOMPARE(step.stateEntered, state != previous.state);
        QCOMPARE(step.bufferingReported, bufferingReport != NoReport);
        if (step.bufferingReported)
            QCOMPARE(step.bufferingPercent, bufferingReport);
        QCOMPARE(step.next.videoPlaybackActive, videoActive);
        QCOMPARE(step.videoPlaybackActiveChanged, videoActive != previous.videoPlaybackActive);

        // A drain that brings nothing new recomputes the same state and calls for no signal at all.
        Flags unchanged = flags;
        // Passes on the percentage as the step left it. A full cache while buffering goes in as
        // 100 and comes out as 0, so the second call gets 0, finds 0 remembered and must stay
        // silent.
        unchanged.bufferingPercent = step.bufferingPercent;
        const PlayerComponent::PlaybackStep again = PlayerComponent::nextPlaybackStep(unchanged, step.next);
        QCOMPARE(again.next.state, state);
        QVERIFY(!again.stateEntered);
        QVERIFY(!again.bufferingReported);
        QVERIFY(!again.videoPlaybackActiveChanged);
        QCOMPARE(again.next.lastBufferingPercent, step.next.lastBufferingPercent);
    }

    // The percentage stored back for the next drain: only Buffering turns a full cache into 0.
    void storedPercentage_data()
    {
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<int>("stored");

        QTest::newRow("buffering, full") << inPlayback(false, false, 100) << 0;
        QTest::newRow("buffering, partial") << inPlayback(false, false, 35) << 35;
        QTest::newRow("playing, full") << inPlayback(false, true, 100) << 100;
        QTest::newRow("paused, full") << inPlayback(true, false, 100) << 100;
        QTest::newRow("finished, full") << ended(false) << 100;
    }

    void storedPercentage()
    {
        QFETCH(Flags, flags);
        QFETCH(int, stored);

        // The step's percentage and the remembered one must agree, since the next step compares
        // its own percentage with the remembered one.
        const PlayerComponent::PlaybackStep step = PlayerComponent::nextPlaybackStep(flags, Memory());
        QCOMPARE(step.bufferingPercent, stored);
        QCOMPARE(step.next.lastBufferingPercent, stored);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackState)
#include "tst_playbackstate.moc"
