// vantelo-cli share / send / peers: a headless sharing peer.
//
// The password comes from --password-file or VANTELO_SHARE_PASSWORD (else
// settings.ini, else the default); never from the command line, where every
// user of the machine could read it.
#include "Command.h"

#include "data/TSettingsFile.h"
#include "data/XdgFolders.h"
#include "lan/TLanService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vantelo::cli {

namespace {

// Runs the LAN sharing service from the terminal in three commands built on the same option parser
// and configuration. Each command fills a TShareArgs, creates the application object, derives a
// TLanConfig and starts a TLanService. After that, share answers offers until a signal arrives,
// send waits for exactly one matching peer and transfers a file, and peers handles events for a
// set time and prints what was seen. The signal handler only sets the flag below, because little
// else is allowed in a handler; timers in the event loops of share and send poll it.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// One set of options serves all three commands, so an option that a command has no use for is
// parsed without complaint.
struct TShareArgs {
    QString Dir, Name, PasswordFile, Config, To, File;
    bool AcceptAll = false, Lan = false, Help = false;
    // 0 keeps the port from the settings.
    int DiscoveryPort = 0;
    // The default for send; RunPeers sets its own before parsing.
    int WaitSeconds = 5;
};

void Err(const QString& text) { std::fprintf(stderr, "vantelo-cli: %s\n", text.toLocal8Bit().constData()); }

const char* const kShareUsage =
    "usage: vantelo-cli share --dir DIR [--name NAME] [--accept-all] [--lan] [--password-file F] [--config DIR]";
const char* const kSendUsage = "usage: vantelo-cli send FILE --to NAME-or-fingerprint-prefix [--name NAME] "
                               "[--password-file F] [--config DIR] [--wait SECONDS]";
const char* const kPeersUsage = "usage: vantelo-cli peers [--password-file F] [--config DIR] [--wait SECONDS]";

// --help: the usage on standard output, and success.
int Help(const char* usage)
{
    std::printf("%s\n", usage);
    return 0;
}

// Parses the options; false on a usage error (already reported).
bool Parse(const std::vector<std::string>& args, bool wantFile, TShareArgs* out)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances the loop's own index, so the value is not read again as an option. The
        // reference a was bound to the option's element before that and still names the option
        // afterwards, which the choice between --wait and --discovery-port relies on.
        auto value = [&](QString* into) {
            if (i + 1 >= args.size()) {
                Err(QStringLiteral("%1 needs a value").arg(QString::fromStdString(a)));
                return false;
            }
            *into = QString::fromLocal8Bit(args[++i].c_str());
            return true;
        };
        QString number;
        if (a == "--dir") {
            if (!value(&out->Dir))
                return false;
        } else if (a == "--name") {
            if (!value(&out->Name))
                return false;
        } else if (a == "--password-file") {
            if (!value(&out->PasswordFile))
                return false;
        } else if (a == "--config") {
            if (!value(&out->Config))
                return false;
        } else if (a == "--to") {
            if (!value(&out->To))
                return false;
        } else if (a == "--discovery-port" || a == "--wait") {
            if (!value(&number))
                return false;
            bool ok = false;
            const int n = number.toInt(&ok);
            // Both options share the range of a port number, so --wait also ends at 65535 seconds;
            // 70000 is refused with the same message as a word.
            if (!ok || n < 0 || n > 65535) {
                Err(QStringLiteral("%1: not a number").arg(number));
                return false;
            }
            (a == "--wait" ? out->WaitSeconds : out->DiscoveryPort) = n;
        } else if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a later bad argument still makes the command end
            // with a usage error.
            out->Help = true;
        } else if (a == "--accept-all") {
            out->AcceptAll = true;
        } else if (a == "--lan") {
            out->Lan = true;
        } else if (a == "--password") {
            // Recognised only to explain the refusal; without this branch the option would be
            // reported as unknown.
            Err(QStringLiteral("the password is not taken from the command line: use --password-file or "
                               "VANTELO_SHARE_PASSWORD"));
            return false;
        } else if (wantFile && out->File.isEmpty() && !a.empty() && a[0] != '-') {
            // Only the first bare argument becomes the file. A second one is refused below, as is
            // a name starting with a dash, which can be given as ./-name instead.
            out->File = QString::fromLocal8Bit(a.c_str());
        } else {
            Err(QStringLiteral("unknown option %1").arg(QString::fromStdString(a)));
            return false;
        }
    }
    return true;
}

// The service's settings for this run; `identity`: the subfolder of the
// settings folder holding this kind of run's own key.
bool MakeConfig(const TShareArgs& a, const QString& identity, lan::TLanConfig* cfg)
{
    const QString config = a.Config.isEmpty() ? TXdgFolders::FromEnvironment().ConfigHome + QStringLiteral("/vantelo")
                                              : a.Config;
    TSettingsFile settings(config);
    QString error;
    if (!settings.Load(&error)) {
        Err(error);
        return false;
    }
    *cfg = lan::TLanConfig::FromSettings(settings, config);
    // The settings come from the main folder, but the service gets a subfolder of it, so a running
    // share and a send on the same account do not use the same key. This must follow FromSettings,
    // which fills the whole structure; everything below overrides it in the same way.
    cfg->ConfigFolder = QDir(config).filePath(identity);
    // mkpath also succeeds for an existing folder, so its permissions are narrowed to the owner on
    // every run, not just on creation.
    if (!QDir().mkpath(cfg->ConfigFolder) ||
        !QFile::setPermissions(cfg->ConfigFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        Err(QStringLiteral("cannot use the folder %1").arg(cfg->ConfigFolder));
        return false;
    }
    // The file wins over the environment, and the environment over the settings. A file that
    // cannot be read is an error, not a reason to try the next source; an empty variable counts as
    // unset.
    if (!a.PasswordFile.isEmpty()) {
        QFile f(a.PasswordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            Err(QStringLiteral("cannot read the password file %1").arg(a.PasswordFile));
            return false;
        }
        // Only the first line counts. Both line-end characters are removed, so a file with CRLF
        // endings gives the same password; spaces are kept.
        cfg->Password = QString::fromUtf8(f.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    } else if (const char* env = std::getenv("VANTELO_SHARE_PASSWORD"); env && *env) {
        cfg->Password = QString::fromUtf8(env);
    }
    // --lan can only switch this on; without it the value from the settings stands.
    if (a.Lan)
        cfg->LocalNetwork = true;
    if (a.DiscoveryPort > 0)
        cfg->DiscoveryPort = quint16(a.DiscoveryPort);
    // Set even without --name: the name is then empty, whatever the settings held, and RunShare
    // prints ProfileText() in its place. The download folder is replaced likewise, and RunShare
    // sets it again as an absolute path.
    cfg->UserName = a.Name;
    cfg->DownloadFolder = a.Dir;
    return true;
}

QString StateText(lan::TLanPeer::State s)
{
    // There is no default case, so a compiler can warn when a new state is not handled; a value
    // outside the list gives an empty text.
    switch (s) {
    case lan::TLanPeer::State::Seen: return QStringLiteral("seen");
    case lan::TLanPeer::State::Pairing: return QStringLiteral("pairing");
    case lan::TLanPeer::State::Paired: return QStringLiteral("paired");
    case lan::TLanPeer::State::NewKey: return QStringLiteral("new key");
    case lan::TLanPeer::State::Refused: return QStringLiteral("refused");
    }
    return {};
}

// The event loop every sharing command runs its service in.
struct TCliApp {
    // The order of the members matters: app is built from argc and argv and refers to them for its
    // whole life, so they must be initialised before it and destroyed after it. The array holds
    // the 11 characters of the name and the closing zero.
    int argc = 1;
    char name[12] = "vantelo-cli";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// send and peers: a client with its own identity, started from the settings.
bool StartClient(const TShareArgs& a, lan::TLanService& service)
{
    lan::TLanConfig cfg;
    // send and peers share this identity, which is distinct from the one RunShare uses.
    if (!MakeConfig(a, QStringLiteral("cli-client"), &cfg))
        return false;
    QString error;
    if (!service.Start(cfg, &error)) {
        Err(error);
        return false;
    }
    return true;
}

// Returns 64 for a usage error, 1 if the configuration or the service fails, and 0 once a signal
// has ended the sharing.
int RunShare(const std::vector<std::string>& args)
{
    TShareArgs a;
    if (!Parse(args, false, &a))
        return 64;
    if (a.Help)
        return Help(kShareUsage);
    // The folder must already exist; it is not created here.
    if (a.Dir.isEmpty() || !QFileInfo(a.Dir).isDir()) {
        Err(QString::fromLatin1(kShareUsage));
        return 64;
    }
    // Made before the service and the timer, which need an application object, and therefore
    // destroyed after them.
    TCliApp cli;
    QCoreApplication& app = cli.app;
    lan::TLanConfig cfg;
    if (!MakeConfig(a, QStringLiteral("cli-share"), &cfg))
        return 1;
    // Made absolute so that the folder printed and used does not depend on the working directory.
    cfg.DownloadFolder = QFileInfo(a.Dir).absoluteFilePath();
    lan::TLanService service;
    // Without a terminal on standard input nobody can answer, so offers are then declined unless
    // --accept-all was given.
    const bool ask = !a.AcceptAll && ::isatty(STDIN_FILENO);
    // All handlers are connected before Start, so nothing the service reports from then on is
    // missed. They may capture local variables by reference because the event loop runs inside
    // this function.
    QObject::connect(&service, &lan::TLanService::OfferReceived, [&](const lan::TLanOffer& o) {
        const QString question = lan::TLanService::OfferQuestion(o);
        if (a.AcceptAll) {
            std::printf("%s yes\n", question.toLocal8Bit().constData());
            service.Accept(o.Id);
            return;
        }
        if (!ask) {
            std::printf("%s no (not asked: no terminal)\n", question.toLocal8Bit().constData());
            service.Decline(o.Id);
            return;
        }
        std::printf("%s [y/N] ", question.toLocal8Bit().constData());
        // The prompt has no line end, so it could stay in the buffer while the program waits for
        // the answer.
        std::fflush(stdout);
        char line[64] = {};
        // Only the first character counts, so "y" and "Yes" accept, while an empty line, end of
        // input or anything else declines.
        const bool yes = std::fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y');
        yes ? service.Accept(o.Id) : service.Decline(o.Id);
    });
    QObject::connect(&service, &lan::TLanService::FileReceived, [](const QString&, const QString&, const QString& path) {
        std::printf("Received %s\n", path.toLocal8Bit().constData());
        // Standard output is block-buffered when it is not a terminal; the flush lets a program
        // reading it see each file as it arrives.
        std::fflush(stdout);
    });
    QObject::connect(&service, &lan::TLanService::PictureReceived,
                     [&](const QString&, const QString& description, const QByteArray& data) {
                         const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
                         // NewOnly makes open fail for an existing file, so no picture overwrites
                         // another. The time stamp is fixed before the loop: the second of two
                         // pictures in the same millisecond finds -0 taken and gets -1.
                         for (int n = 0; n < 100; ++n) {
                             QFile f(QDir(cfg.DownloadFolder).filePath(QStringLiteral("LAN%1-%2.png").arg(stamp).arg(n)));
                             if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                                 f.write(data);
                                 std::printf("Picture %s saved as %s\n",
                                             lan::TLanService::PlainText(description).toLocal8Bit().constData(),
                                             f.fileName().toLocal8Bit().constData());
                                 std::fflush(stdout);
                                 break;
                             }
                         }
                     });
    QObject::connect(&service, &lan::TLanService::Notice, [](const QString& m) { Err(m); });
    QString error;
    if (!service.Start(cfg, &error)) {
        Err(error);
        return 1;
    }
    // Printed after Start because the port is that of the running service.
    std::printf("Sharing as %s (id %s) on port %u; files go to %s\n",
                (a.Name.isEmpty() ? service.ProfileText() : a.Name).toLocal8Bit().constData(),
                service.InstanceId().left(16).toLatin1().constData(), unsigned(service.ListenPort()),
                cfg.DownloadFolder.toLocal8Bit().constData());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QTimer poll;
    // The handler cannot call quit itself, so the flag is checked every 100 ms; a signal ends the
    // loop within about a tenth of a second.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop)
            app.quit();
    });
    poll.start(100);
    app.exec();
    service.Stop();
    return 0;
}

bool Named(const lan::TLanPeer& p, const QString& to)
{
    // Names must match exactly, including case. An id prefix needs at least four characters and is
    // lowered first: "AB12" matches an id starting with ab12, while "ab1" can match only as a
    // name.
    return p.UserName == to || p.DisplayName() == to || (to.size() >= 4 && p.Id.startsWith(to.toLower()));
}

// The listed peers matching `to`.
std::vector<lan::TLanPeer> Matches(const lan::TLanService& service, const QString& to)
{
    std::vector<lan::TLanPeer> out;
    for (const lan::TLanPeer& p : service.Peers())
        if (Named(p, to))
            out.push_back(p);
    return out;
}

// Whether every peer discovery has seen is done pairing, one way or the other.
bool Settled(const lan::TLanService& service)
{
    // Peers with a different manager text do not hold up the wait. Paired, NewKey and Refused all
    // count as done, and an empty list is settled.
    for (const lan::TLanPeer& p : service.AllPeers())
        if (p.ManagerText == QLatin1String(lan::kManagerText) &&
            (p.PeerState == lan::TLanPeer::State::Seen || p.PeerState == lan::TLanPeer::State::Pairing))
            return false;
    return true;
}

// Returns 0 when the transfer succeeded, 1 for a failure, 2 if several peers match, 3 if none does
// and 64 for a usage error.
int RunSend(const std::vector<std::string>& args)
{
    TShareArgs a;
    if (!Parse(args, true, &a))
        return 64;
    if (a.Help)
        return Help(kSendUsage);
    if (a.File.isEmpty() || a.To.isEmpty()) {
        Err(QString::fromLatin1(kSendUsage));
        return 64;
    }
    if (!QFileInfo(a.File).isFile()) {
        Err(QStringLiteral("%1 is not a readable file").arg(a.File));
        return 1;
    }
    TCliApp cli;
    QCoreApplication& app = cli.app;
    lan::TLanService service;
    if (!StartClient(a, service))
        return 1;
    // Sends as soon as the named peer is paired and every other peer that
    // answered the same queries is done pairing too, so that ambiguity shows.
    QElapsedTimer waited;
    waited.start();
    std::vector<lan::TLanPeer> found;
    qint64 firstMatch = -1;
    while (waited.elapsed() < qint64(a.WaitSeconds) * 1000) {
        // The application's loop is not running yet, so discovery and pairing advance only through
        // this call.
        app.processEvents(QEventLoop::AllEvents, 20);
        ::usleep(5000);
        // Rebuilt on every turn, so the result reflects the latest peer states; when the time runs
        // out, the last list is used even if other peers are still pairing.
        found = Matches(service, a.To);
        // Set once, at the first match. With a match at 1200 ms the loop can end at 1400 ms at the
        // earliest, and later if a peer is still pairing.
        if (!found.empty() && firstMatch < 0)
            firstMatch = waited.elapsed();
        // Answers to one query come together; a little grace for the others.
        if (!found.empty() && waited.elapsed() - firstMatch >= 200 && Settled(service))
            break;
    }
    if (found.empty()) {
        // Looks for a refused peer of that name, so that a password mismatch is reported as such
        // and not as a missing peer.
        for (const lan::TLanPeer& p : service.AllPeers())
            if (Named(p, a.To) && p.PeerState == lan::TLanPeer::State::Refused) {
                Err(QStringLiteral("%1 refused the sharing password (or we refused its): both sides need the same "
                                   "password")
                        .arg(lan::TLanService::PlainText(p.DisplayName())));
                return 1;
            }
        Err(QStringLiteral("no paired peer called %1 was found").arg(a.To));
        return 3;
    }
    if (found.size() > 1) {
        Err(QStringLiteral("%1 matches several peers:").arg(a.To));
        // The ids are printed in full so that a longer prefix can be picked to tell the peers
        // apart.
        for (const auto& p : found)
            std::fprintf(stderr, "  %s  %s\n", p.Id.toLatin1().constData(), p.DisplayName().toLocal8Bit().constData());
        return 2;
    }
    const lan::TLanPeer peer = found[0];
    // A changed key stops the send before anything is transferred; this command has no option to
    // accept it.
    if (peer.PeerState == lan::TLanPeer::State::NewKey) {
        Err(QStringLiteral("%1 presents a new key (%2, was %3); it is not used until it is confirmed in the program")
                .arg(peer.DisplayName(), peer.ShortId(), peer.OldId.left(16)));
        return 1;
    }
    const QString fileName = QFileInfo(a.File).fileName();
    // Stays a failure unless the transfer reports success.
    int status = 1;
    QElapsedTimer clock;
    clock.start();
    const bool tty = ::isatty(STDERR_FILENO);
    int lastShown = -1;
    // The id picks this transfer out of the service's signals and is also what Cancel takes.
    const quint64 id = service.SendFile(peer.Id, QFileInfo(a.File).absoluteFilePath(), QStringLiteral("File"),
                                        lan::TLanService::FileDescription(fileName, a.Name));
    const qint64 size = QFileInfo(a.File).size();
    auto showProgress = [&](qint64 done, qint64 total) {
        // total must be above 0, which both callers check; 500 of 2000 bytes gives 25.
        const int pct = int(done * 100 / total);
        // Off a terminal, one line is printed per step of ten percent: 10 is shown, 11 to 19 are
        // skipped. Since -1 / 10 is 0, nothing is shown below 10 either.
        if (!tty && pct / 10 == lastShown / 10)
            return;
        lastShown = pct;
        // The floor of one millisecond avoids dividing by zero right after the start.
        const double mbs = double(done) / 1e6 / std::max(0.001, clock.elapsed() / 1000.0);
        std::string bar(30, ' ');
        for (int i = 0; i < pct * 30 / 100; ++i)
            bar[size_t(i)] = '#';
        std::fprintf(stderr, "%s[%s] %3d%% %.1f MB/s%s", tty ? "\r" : "", bar.c_str(), pct, mbs, tty ? "" : "\n");
        std::fflush(stderr);
    };
    QObject::connect(&service, &lan::TLanService::TransferProgress, [&](quint64 t, qint64 done, qint64 total) {
        if (t == id && total > 0)
            showProgress(done, total);
    });
    QObject::connect(&service, &lan::TLanService::TransferFinished, [&](quint64 t, bool ok, const QString& m) {
        if (t != id)
            return;
        // Reports come a few times a second: a short send may end before its last one.
        if (ok && lastShown < 100 && size > 0)
            showProgress(size, size);
        // The bar is redrawn on one line with a carriage return, so that line has to be ended
        // before the result is printed.
        if (tty)
            std::fprintf(stderr, "\n");
        if (ok)
            std::printf("Sent %s to %s in %.3f s; the receiver confirmed its SHA-256.\n",
                        fileName.toLocal8Bit().constData(), peer.DisplayName().toLocal8Bit().constData(),
                        clock.elapsed() / 1000.0);
        else
            Err(QStringLiteral("the send failed: %1").arg(m));
        status = ok ? 0 : 1;
        // The only way out of the event loop below, for success and failure alike.
        app.quit();
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QTimer poll;
    // A signal cancels the transfer and does not leave the loop itself; the command ends when
    // TransferFinished is reported. The flag is never cleared, so Cancel may be called again on
    // later ticks.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop)
            service.Cancel(id);
    });
    poll.start(100);
    app.exec();
    service.Stop();
    return status;
}

int RunPeers(const std::vector<std::string>& args)
{
    TShareArgs a;
    // Set before parsing, so that --wait can still replace it.
    a.WaitSeconds = 2;
    if (!Parse(args, false, &a))
        return 64;
    if (a.Help)
        return Help(kPeersUsage);
    TCliApp cli;
    QCoreApplication& app = cli.app;
    lan::TLanService service;
    if (!StartClient(a, service))
        return 1;
    QElapsedTimer waited;
    waited.start();
    // Waits the full time even if peers have been found, since more may still answer.
    while (waited.elapsed() < qint64(a.WaitSeconds) * 1000) {
        app.processEvents(QEventLoop::AllEvents, 50);
        ::usleep(20000);
    }
    // Lists every known peer, paired or not, which is why the state has a column. The 16
    // characters of the id are enough to serve as a prefix for send --to.
    for (const lan::TLanPeer& p : service.AllPeers())
        std::printf("%s  %-8s  %-24s  %s  %s\n", p.Id.left(16).toLatin1().constData(),
                    StateText(p.PeerState).toLatin1().constData(), p.DisplayName().toLocal8Bit().constData(),
                    p.Address.toLatin1().constData(), lan::TLanService::PlainText(p.ManagerText, 32).toLocal8Bit().constData());
    service.Stop();
    return 0;
}

const CommandRegistrar share{{"share", "receive files from other copies of the program (headless peer)", RunShare}};
const CommandRegistrar send{{"send", "send a file to a sharing peer", RunSend}};
const CommandRegistrar peers{{"peers", "list the sharing peers discovery sees", RunPeers}};

}  // namespace

}  // namespace vantelo::cli
