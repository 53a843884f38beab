/*
 * Runs UserCommandFilter over tables of texts and compares its answers as strings: an empty answer
 * lets the input through, any other names what was refused. Command texts, URLs, engine options
 * and video outputs each have a table in a _data slot and a short slot of the same name that runs
 * once per row. One test uses real data instead of a table: it loads the built-in input maps
 * through InputMapping, flattens their entries with collectActions and passes their player
 * commands to the same filter. The exact wording of the answers is part of what is checked.
 */
#include "input/inputmapping.h"
#include "player/usercommandfilter.h"
#include "testenvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

namespace {
// Every action text of a map's entry: a string, a list of them, or "short" and "long" ones.
void collectActions(const QVariant& entry, QStringList& actions)
{
    // A string ends the recursion; the two other branches only unpack containers and call this
    // function again for each element.
    if (entry.userType() == QMetaType::QString) {
        actions << entry.toString();
    } else if (entry.canConvert<QVariantList>() && entry.userType() != QMetaType::QVariantMap) {
        // Maps are kept out of this branch by name, so that their values are read by the last one
        // whatever QVariant says about converting a map to a list.
        for (const QVariant& item : entry.toList())
            collectActions(item, actions);
    } else {
        // Only the values are followed, the keys are dropped. An entry that is no map either, such
        // as an invalid QVariant, converts to an empty map and adds nothing.
        for (const QVariant& item : entry.toMap())
            collectActions(item, actions);
    }
}
}

class TestUserCommandFilter : public QObject {
    Q_OBJECT
private slots:
    // Rows expecting an empty string come first, then those for texts without a command, forbidden
    // characters, prefixes, commands and properties. A new permission in the filter needs a row
    // among the first, and a row further down that contradicts it has to go.
    void refusal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refused");

        // What a remote, a key map or a page sends to control playback.
        QTest::newRow("plain seek") << "seek 10"
                                    << "";
        // Only the command name is judged here, and the words after it pass as they are: a
        // negative number, or flags joined by a plus sign.
        QTest::newRow("seek with flags") << "seek -10 relative+exact"
                                         << "";
        QTest::newRow("seek to a percentage") << "seek 50 absolute-percent"
                                              << "";
        QTest::newRow("property write") << "set volume 50"
                                        << "";
        QTest::newRow("osd prefix and cycle") << "no-osd cycle pause"
                                              << "";
        // Seven prefixes stand before the command, so the filter has to go on skipping prefixes
        // until it meets a word that is none. The command it then judges is add, with the property
        // volume.
        QTest::newRow("every allowed prefix") << "no-osd osd-auto osd-bar osd-msg osd-msg-bar async sync add volume -5"
                                              << "";
        QTest::newRow("cycle down") << "cycle sub down"
                                    << "";
        // The word !reverse is an option of cycle-values and not its property; the name checked is
        // the one after it, video-aspect-override. The values that follow, such as 16:9, are not
        // checked as names.
        QTest::newRow("cycle-values reversed") << "cycle-values !reverse video-aspect-override 16:9 4:3 -1"
                                               << "";
        QTest::newRow("multiply speed") << "multiply speed 1.1"
                                        << "";
        // One text may hold several commands. Each is judged by itself, and the text passes only
        // if all of them do.
        QTest::newRow("steps and loops") << "frame-step; frame-back-step; ab-loop; revert-seek mark"
                                         << "";
        // A line feed and a carriage return with a line feed end a command just as a semicolon
        // does.
        QTest::newRow("playlist and stop") << "playlist-next weak\nplaylist-prev\r\nstop"
                                           << "";
        QTest::newRow("subtitle steps") << "sub-step -1; sub-seek 1; show-progress"
                                        << "";
        // A command may be written with an underscore for the dash. Property names get no such
        // leniency: sub_delay is refused further down.
        QTest::newRow("underscore command name") << "playlist_next"
                                                 << "";
        // The pieces between separators are trimmed, and empty ones are skipped as long as at
        // least one command remains. Here two remain, the set and the add.
        QTest::newRow("blanks around commands") << "  set pause yes  ;   ; add sub-delay 0.1 ;"
                                                << "";
        QTest::newRow("leading line ends") << "\n\nset mute yes"
                                           << "";
        QTest::newRow("picture controls") << "add video-zoom 0.1; set video-rotate 90; set deinterlace yes; "
                                             "add brightness 1; set video-pan-x 0.2; set loop-file inf"
                                          << "";

        // Nothing to run.
        QTest::newRow("empty") << ""
                               << "no command";
        QTest::newRow("only blanks") << "   "
                                     << "no command";
        // Splitting leaves only empty pieces, so the answer is the same as for an empty text. A
        // text that would do nothing is refused, not silently accepted.
        QTest::newRow("only separators") << ";\n;\r"
                                         << "no command";
        // After the prefixes are skipped no word is left to be the command, which gets an answer
        // of its own, different from that for an empty text.
        QTest::newRow("prefix alone") << "no-osd"
                                      << "prefix without a command";
        QTest::newRow("property command without a property") << "set"
                                                             << "command set without a property";
        // With !reverse skipped there is no word left for the property. Taking !reverse itself for
        // the property would give a different message and fail this row.
        QTest::newRow("cycle-values with only reverse") << "cycle-values !reverse"
                                                        << "command cycle-values without a property";

        // Characters through which libmpv reads more than words.
        QTest::newRow("double quote") << "set volume \"50\""
                                      << "character \"";
        QTest::newRow("single quote") << "set 'volume' 50"
                                      << "character '";
        // The C++ literal holds a real backslash followed by x30, so the filter sees the escape
        // sequence as text and not the character 0.
        QTest::newRow("backslash escape") << "set volume 5\\x30"
                                          << "character \\";
        // The answer names the first forbidden character only, here the dollar sign, although
        // others may follow it in the text.
        QTest::newRow("property expansion") << "set volume ${volume-max}"
                                            << "character $";
        QTest::newRow("opening bracket") << "set aid [x"
                                         << "character [";
        QTest::newRow("closing bracket") << "set aid x]"
                                         << "character ]";
        QTest::newRow("length prefix") << "set aid %1%x"
                                       << "character %";
        QTest::newRow("custom quote") << "set aid `!x!`"
                                      << "character `";
        QTest::newRow("comment") << "seek 1 # x"
                                 << "character #";
        // Only the space counts as a blank between words. A tab is refused as a control character,
        // shown as two hexadecimal digits, although it would look like a separator to a reader.
        QTest::newRow("tab") << "set\tvolume\t50"
                             << "control character 09";
        // The text is put together with QChar(0) because a QString made from a C string ends at
        // the first zero byte. A plain literal would reach the filter as "seek 1" and be let
        // through.
        QTest::newRow("nul") << QString("seek 1") + QChar(0) + "run x"
                             << "control character 00";
        QTest::newRow("escape character") << "seek 1\x1b"
                                          << "control character 1b";
        // Delete is inside ASCII but above the printable characters, so a test for codes below
        // 0x20 alone would miss it.
        QTest::newRow("delete") << "seek 1\x7f"
                                << "control character 7f";
        // A vertical tab does not separate commands here, it makes the whole text refused. The
        // same goes for the Unicode line separator below, so the run behind either is never judged
        // as a command.
        QTest::newRow("vertical tab") << "seek 1\vrun x"
                                      << "control character 0b";
        // Characters beyond ASCII are shown as U+ and four lower-case hexadecimal digits. A
        // no-break space looks like a blank but does not part words, and the fullwidth digit in
        // the last of these rows does not count as a digit.
        QTest::newRow("no-break space") << QString("set") + QChar(0xa0) + "volume 5"
                                        << "character outside ASCII U+00a0";
        QTest::newRow("line separator") << QString("seek 1") + QChar(0x2028) + "run x"
                                        << "character outside ASCII U+2028";
        QTest::newRow("fullwidth letter")
            << QString("set volume 5") + QChar(0xff10) << "character outside ASCII U+ff10";

        // Prefixes.
        QTest::newRow("raw") << "raw set volume 5"
                             << "prefix raw";
        QTest::newRow("expand-properties") << "expand-properties set volume 5"
                                           << "prefix expand-properties";
        // An allowed prefix does not end the checking of prefixes: no-osd is skipped, then
        // repeatable is met and refused.
        QTest::newRow("repeatable after an allowed prefix") << "no-osd repeatable seek 1"
                                                            << "prefix repeatable";
        // Prefixes are compared with their case. NO-OSD is therefore not recognised as one and is
        // taken for the command, which is why the answer says command and not prefix.
        QTest::newRow("prefix in capitals") << "NO-OSD seek 1"
                                            << "command NO-OSD";

        // Commands outside the list, also where the list's commands come first.
        QTest::newRow("run") << "run /bin/sh -c id"
                             << "command run";
        QTest::newRow("run in capitals") << "RUN /bin/sh"
                                         << "command RUN";
        QTest::newRow("run after prefixes") << "no-osd async run touch x"
                                            << "command run";
        // The first command is on the list, yet the answer names the second. Every command has to
        // be looked at, since one refusal is enough to refuse the whole text.
        QTest::newRow("run after a harmless command") << "seek 1; run touch x"
                                                      << "command run";
        QTest::newRow("run on the next line") << "seek 1\nrun touch x"
                                              << "command run";
        // A carriage return alone also separates commands. If it were treated as a blank, run
        // would pass as an argument of seek.
        QTest::newRow("run after a carriage return") << "seek 1\rrun touch x"
                                                     << "command run";
        // The empty piece between the two semicolons is skipped and does not end the checking.
        QTest::newRow("run after an empty command") << "seek 1;;run touch x"
                                                    << "command run";
        QTest::newRow("subprocess") << "subprocess id"
                                    << "command subprocess";
        QTest::newRow("load-script") << "load-script /tmp/x.lua"
                                     << "command load-script";
        // The answer repeats the name as it was written, with its underscore, even though
        // underscores are accepted in the names of allowed commands.
        QTest::newRow("underscore form") << "load_script /tmp/x.lua"
                                         << "command load_script";
        QTest::newRow("screenshot-to-file") << "screenshot-to-file /home/u/.bashrc"
                                            << "command screenshot-to-file";
        QTest::newRow("screenshot") << "screenshot video each-frame"
                                    << "command screenshot";
        QTest::newRow("screenshot to memory") << "screenshot-raw"
                                              << "command screenshot-raw";
        QTest::newRow("write-watch-later-config") << "write-watch-later-config"
                                                  << "command write-watch-later-config";
        QTest::newRow("dump-cache") << "dump-cache 0 no /tmp/out"
                                    << "command dump-cache";
        // The arguments of this command say nothing about what a key is bound to, so the command
        // is refused by its own name.
        QTest::newRow("keypress replays bindings") << "keypress ENTER"
                                                   << "command keypress";
        QTest::newRow("define-section") << "define-section s x force"
                                        << "command define-section";
        QTest::newRow("console prompt by message") << "script-message-to console type x"
                                                   << "command script-message-to";
        QTest::newRow("script message") << "script-message type x"
                                        << "command script-message";
        QTest::newRow("script binding") << "script-binding console/enable"
                                        << "command script-binding";
        QTest::newRow("text on screen") << "show-text run"
                                        << "command show-text";
        QTest::newRow("quit") << "quit"
                              << "command quit";
        QTest::newRow("quit with watch-later") << "quit-watch-later"
                                               << "command quit-watch-later";
        QTest::newRow("filter chain") << "af add ladspa=file=/tmp/x.so:plugin=p"
                                      << "command af";
        // The prefix is stepped over before the filter command is judged, as with any other
        // command; its long argument plays no part in the answer.
        QTest::newRow("metadata filter writes a file") << "no-osd vf add metadata=mode=print:file=/tmp/x"
                                                       << "command vf";
        QTest::newRow("overlay from memory") << "overlay-add 0 0 0 &123 0 bgra 1 1 4"
                                             << "command overlay-add";
        QTest::newRow("list editing") << "change-list audio-files append av://lavfi:sine"
                                      << "command change-list";

        // Media: the page has load and queueMedia.
        QTest::newRow("loadfile") << "loadfile https://h/a.mkv append-play"
                                  << "command loadfile";
        // The answer stops at the command name. The option at the end of the text is not what gets
        // it refused, as the row before shows.
        QTest::newRow("loadfile with per-file options") << "loadfile http://h/a.mkv replace stream-record=/tmp/x"
                                                        << "command loadfile";
        QTest::newRow("loadlist of a local directory") << "loadlist /home/u append"
                                                       << "command loadlist";
        QTest::newRow("subtitle track") << "sub-add /home/u/a.srt"
                                        << "command sub-add";
        QTest::newRow("audio track from a device") << "audio-add avdevice://alsa:default"
                                                   << "command audio-add";
        QTest::newRow("video track") << "video-add file:///x.mkv"
                                     << "command video-add";

        // Properties outside the list.
        QTest::newRow("ipc server") << "set input-ipc-server /tmp/sock"
                                    << "property input-ipc-server";
        QTest::newRow("log-file") << "set log-file /tmp/log"
                                  << "property log-file";
        QTest::newRow("stream-record by add") << "add stream-record x"
                                              << "property stream-record";
        // The property is again the word after !reverse; the paths behind it are only values.
        QTest::newRow("screenshot-directory by cycle-values") << "cycle-values !reverse screenshot-directory /a /b"
                                                              << "property screenshot-directory";
        QTest::newRow("config-dir under options/") << "set options/config-dir /tmp"
                                                   << "property options/config-dir";
        // Names are compared as a whole. The property volume is allowed, but options/volume is
        // another name to the filter, so no form with a path in front gets through, not even for
        // an allowed property.
        QTest::newRow("allowed property under options/") << "set options/volume 5"
                                                         << "property options/volume";
        QTest::newRow("allowed property under file-local-options/") << "set file-local-options/pause yes"
                                                                    << "property file-local-options/pause";
        QTest::newRow("ytdl starts a program") << "set ytdl yes"
                                               << "property ytdl";
        QTest::newRow("audio files as filter graphs") << "set audio-files av://lavfi:sine"
                                                      << "property audio-files";
        QTest::newRow("external files") << "cycle-values external-files a b"
                                        << "property external-files";
        QTest::newRow("forced lavfi input") << "set demuxer-lavf-format lavfi"
                                            << "property demuxer-lavf-format";
        QTest::newRow("lavf demuxer options") << "set demuxer-lavf-o graph=x"
                                              << "property demuxer-lavf-o";
        QTest::newRow("listening stream") << "set stream-lavf-o listen=1"
                                          << "property stream-lavf-o";
        QTest::newRow("user agent") << "set user-agent x"
                                    << "property user-agent";
        QTest::newRow("watch-later files") << "set save-position-on-quit yes"
                                           << "property save-position-on-quit";
        QTest::newRow("certificate checks") << "set tls-verify no"
                                            << "property tls-verify";
        QTest::newRow("audio output") << "set ao pcm"
                                      << "property ao";
        QTest::newRow("audio device") << "set audio-device pulse/sink"
                                      << "property audio-device";
        // A name that merely contains an allowed one is not allowed: ao-volume is refused although
        // volume passes.
        QTest::newRow("output volume") << "set ao-volume 50"
                                       << "property ao-volume";
        QTest::newRow("filter chain by set") << "set af zmq"
                                             << "property af";
        QTest::newRow("complex filter graph") << "set lavfi-complex x"
                                              << "property lavfi-complex";
        // The allowed spelling is sub-delay, used in a row above. Underscores are not turned into
        // dashes in property names, and the next row shows that capitals are not lowered.
        QTest::newRow("property name with an underscore") << "set sub_delay 1"
                                                          << "property sub_delay";
        QTest::newRow("property name in capitals") << "set Volume 5"
                                                   << "property Volume";
        // Both commands are set, and only the second has a refused property, so the property check
        // also has to reach every command of the text.
        QTest::newRow("refused property after an allowed one") << "set volume 5; set scripts x.lua"
                                                               << "property scripts";
    }

    void commandText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one command") << "seek 10"
                                     << "seek 10";
        // The text falls into set pause yes, seek 5, an empty piece between \r and \n, and stop.
        // The empty piece is dropped, which leaves exactly two semicolons in the result.
        QTest::newRow("line ends end commands") << "set pause yes\nseek 5\r\nstop"
                                                << "set pause yes;seek 5;stop";
        // Runs of blanks inside a command shrink to one, and blanks at its ends go. The result has
        // no semicolon at its end and none for the empty pieces.
        QTest::newRow("blanks and empty commands") << "  set  volume 5 ;; ; seek 1 ;"
                                                   << "set volume 5;seek 1";
        QTest::newRow("carriage return alone") << "\rstop\r"
                                               << "stop";
    }

    void commandText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // commandText is only asked for texts that refusal lets through, so each row must first
        // pass the filter. A null QString equals an empty one in this comparison.
        QCOMPARE(UserCommandFilter::refusal(text), QString());
        QCOMPARE(UserCommandFilter::commandText(text), expected);
    }

    void urlRefusal_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("refused");

        QTest::newRow("http") << "http://127.0.0.1:8096/Videos/1/stream?api_key=x"
                              << "";
        // The protocol is compared without regard to case, unlike command and property names.
        QTest::newRow("https in capitals") << "HTTPS://h/a.mkv"
                                           << "";
        QTest::newRow("file") << "file:///home/u/a.mkv"
                              << "";
        QTest::newRow("path") << "/home/u/a.mkv"
                              << "";
        // What stands before :// here is /home/u/av, which contains slashes and is no protocol
        // name, so the text counts as a path.
        QTest::newRow("path with a colon") << "/home/u/av://x.mkv"
                                           << "";
        // An empty URL is not refused, in contrast to an empty command text.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("filter graph") << "av://lavfi:sine"
                                      << "protocol av";
        QTest::newRow("device") << "avdevice://v4l2:/dev/video0"
                                << "protocol avdevice";
        QTest::newRow("descriptor") << "fdclose://0"
                                    << "protocol fdclose";
        QTest::newRow("edit list") << "edl://av://lavfi:sine"
                                   << "protocol edl";
        // Leading blanks are skipped before the protocol is read; otherwise a single space would
        // make this text look like a path.
        QTest::newRow("leading blank") << " av://lavfi:sine"
                                       << "protocol av";
    }

    void optionRefusal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("refused");

        QTest::newRow("harmless option") << "demuxer-max-bytes"
                                         << "50MiB"
                                         << "";
        // Only the name must be non-empty; an option may be given an empty value.
        QTest::newRow("empty value") << "osd-level"
                                     << ""
                                     << "";
        QTest::newRow("value with an equals sign") << "user-agent"
                                                   << "a=b"
                                                   << "";
        QTest::newRow("http value") << "referrer"
                                    << "https://h/x"
                                    << "";
        QTest::newRow("listed name") << "input-ipc-server"
                                     << "/tmp/s"
                                     << "option input-ipc-server";
        // Option names are lowered before they are looked up, and the answer shows the lowered
        // form, log-file, not the one given.
        QTest::newRow("listed name in capitals") << "Log-File"
                                                 << "/tmp/l"
                                                 << "option log-file";
        // The suffix -add is taken off for the lookup, so vf-add is found as vf. The answer keeps
        // the name with its suffix.
        QTest::newRow("list suffix") << "vf-add"
                                     << "lavfi=[movie=x]"
                                     << "option vf-add";
        QTest::newRow("list suffix of a plural") << "sub-files-append"
                                                 << "/tmp/a.srt"
                                                 << "option sub-files-append";
        // The list holds only the plural sub-files; the singular is found by trying the name with
        // an s added.
        QTest::newRow("singular alias") << "sub-file"
                                        << "/tmp/a.srt"
                                        << "option sub-file";
        // Both steps are needed here: script-append loses its suffix and becomes script, which
        // matches scripts only with the s added.
        QTest::newRow("singular alias with a suffix") << "script-append"
                                                      << "/tmp/a.lua"
                                                      << "option script-append";
        // The form of the name is checked apart from the list. An empty name leaves nothing to
        // print, so the expected answer ends in a blank.
        QTest::newRow("empty name") << ""
                                    << "x"
                                    << "option name ";
        QTest::newRow("slash in the name") << "options/vf"
                                           << "x"
                                           << "option name options/vf";
        // Without this check of the form, input_ipc_server would not match the listed
        // input-ipc-server and would pass. Neither underscores nor blanks are repaired, they are
        // refused.
        QTest::newRow("underscore in the name") << "input_ipc_server"
                                                << "x"
                                                << "option name input_ipc_server";
        QTest::newRow("blank in the name") << "vf "
                                           << "x"
                                           << "option name vf ";
        // This name is not in the list, so the refusal comes from the value, and the answer joins
        // the option name with the wording of the URL check.
        QTest::newRow("filter graph in the value") << "audio-file-paths"
                                                   << "av://lavfi:sine"
                                                   << "option audio-file-paths value protocol av";
        QTest::newRow("filter graph later in a list") << "audio-file-paths"
                                                      << "a,av://lavfi:sine"
                                                      << "option audio-file-paths value protocol av";
        // A line end within a value is refused whatever the option, and this answer does not give
        // the character's code.
        QTest::newRow("line end in the value") << "user-agent"
                                               << "a\nb"
                                               << "option user-agent value with a control character";
    }

    // The built-in maps' engine commands (actions "host:player ...") are controls the filter lets through.
    void builtInMapsPassTheFilter()
    {
        InputMapping mapping;
        QStringList hostActions;
        int loaded = 0;
        for (const QString& file : QDir(":/inputmaps").entryList({ "*.json" }, QDir::Files)) {
            // A map the program does not load (one ships with its "idmatcher" commented out) sends nothing.
            QPair<QString, QVariantMap> map;
            // A map that fails to load is skipped without failing the test; the count after the
            // loop keeps this from hiding a general failure.
            if (!mapping.loadMappingFile(":/inputmaps/" + file, map))
                continue;
            // Counted so that an empty resource directory, for which the loop would never run,
            // cannot pass as a success.
            ++loaded;
            QStringList actions;
            // The actions lie under the key mapping. If a map lacks it, value() gives an invalid
            // QVariant and the list stays empty.
            collectActions(map.second.value("mapping"), actions);
            // Gathered over all maps and with every host: action, not just the player's, for the
            // check after the loop.
            hostActions << actions.filter(QRegularExpression("^host:"));
            for (const QString& action : actions) {
                // A bare host:player is deliberately not skipped. Its text below is then empty,
                // which the filter refuses with "no command", so a map with such an entry fails
                // the test. Other host actions are passed over.
                if (!action.startsWith("host:player ") && action != QLatin1String("host:player"))
                    continue;
                // The prefix with its blank is 12 characters long: from "host:player seek 10" the
                // text "seek 10" is left.
                const QString text = action.mid(int(qstrlen("host:player ")));
                QVERIFY2(UserCommandFilter::refusal(text).isEmpty(),
                    qPrintable(file + ": " + action + " (" + UserCommandFilter::refusal(text) + ")"));
            }
        }
        // The maps were read to their actions.
        QVERIFY(loaded >= 10);
        // If collectActions found nothing, no command would be tried and the loop would pass. One
        // known action that is no player command shows that the entries really were unpacked.
        QVERIFY(hostActions.contains("host:fullscreen"));
    }

    void videoOutputRefusal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refused");

        QTest::newRow("the window's own") << "libmpv"
                                          << "";
        QTest::newRow("a window of its own") << "gpu"
                                             << "";
        QTest::newRow("none") << "null"
                              << "";
        QTest::newRow("pictures into files") << "image"
                                             << "video output image";
        QTest::newRow("a stream into a file") << "yuv4mpeg"
                                              << "video output yuv4mpeg";
        // The name is compared as a whole. The text is refused although gpu alone passes, and the
        // answer repeats the full list.
        QTest::newRow("a list of outputs") << "gpu,image"
                                           << "video output gpu,image";
        // Case counts here, as with commands and unlike option names.
        QTest::newRow("capitals") << "GPU"
                                  << "video output GPU";
    }

    void videoOutputRefusal()
    {
        QFETCH(QString, name);
        QFETCH(QString, refused);
        QCOMPARE(UserCommandFilter::videoOutputRefusal(name), refused);
    }

    void optionRefusal()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, refused);
        // The caller supplies the list of refused options, so the rows depend on these five names
        // and not on those the program uses. Dropping sub-files or scripts would make the rows for
        // the singular names fail.
        const QSet<QString> listed { "input-ipc-server", "log-file", "vf", "sub-files", "scripts" };
        QCOMPARE(UserCommandFilter::optionRefusal(name, value, listed), refused);
    }

    void urlRefusal()
    {
        QFETCH(QString, url);
        QFETCH(QString, refused);
        QCOMPARE(UserCommandFilter::urlRefusal(url), refused);
    }

    void refusal()
    {
        QFETCH(QString, text);
        QFETCH(QString, refused);
        QCOMPARE(UserCommandFilter::refusal(text), refused);
    }
};

// Starts the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestUserCommandFilter)
#include "tst_usercommandfilter.moc"
