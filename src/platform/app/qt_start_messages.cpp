#include "platform/app/qt_start_messages.h"

#include <QRegularExpression>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <mutex>

#include "platform/app/qt_message_filter.h"
#include "platform/messages/quoted_name.h"
#include "platform/messages/user_messages.h"
#include "platform/process/unix_signals.h"

namespace fracticon::platform {
namespace {

// Qt may report from any of its threads.
std::mutex lock;
bool starting = false;
QString start_log;  // what Qt said about its platform while starting
QtMessageFilter filter;

[[noreturn]] void end_with(const QString& line) {
  say(line.toLocal8Bit().toStdString());
  std::fflush(stderr);
  end_process_now(1);
}

QString first_line(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).trimmed(); }

// The cause of a failed start, from Qt's fatal message and what it logged before it.
QString start_failure(const QString& fatal) {
  if (start_log.contains(QLatin1StringView("could not connect to display"))) {
    return QStringLiteral("cannot connect to the X display \"%1\"")
        .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
  }
  const QRegularExpression missing(
      QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
  const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\\n]*)"));
  const auto missing_match = missing.match(start_log + fatal);
  if (missing_match.hasMatch()) {
    const auto available_match = available.match(fatal);
    QString line = QStringLiteral("Qt has no platform plugin \"%1\" (QT_QPA_PLATFORM)")
                       .arg(missing_match.captured(1));
    if (available_match.hasMatch()) {
      line += QStringLiteral("; it has: ") + available_match.captured(1).trimmed();
      if (line.endsWith(QLatin1Char('.'))) line.chop(1);
    }
    return line;
  }
  // A plugin that is there but cannot start (a library it needs is missing, say): Qt's own line.
  for (const QString& line : start_log.split(QLatin1Char('\n'))) {
    if (line.contains(QLatin1StringView("Could not load the Qt platform plugin"))) return line;
  }
  return first_line(fatal);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
#ifdef NDEBUG
  if (type == QtDebugMsg) return;  // Qt's tracing, for those who debug it
#endif
  const std::lock_guard<std::mutex> held(lock);
  const QLatin1StringView category(context.category ? context.category : "");
  if (starting) {
    if (type == QtFatalMsg) end_with(start_failure(message));
    if (category.startsWith(QLatin1StringView("qt.qpa"))) {
      start_log += message + QLatin1Char('\n');
      return;
    }
    // Without XDG_RUNTIME_DIR (a headless machine, a CI job) Qt says it uses a folder of its own
    // instead: nothing for the user to act on.
    if (message.startsWith(QLatin1StringView("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  } else if (message.startsWith(QLatin1StringView("The X11 connection broke"))) {
    end_with(QStringLiteral("lost the connection to the X display \"%1\" (the X server ended or "
                            "closed the connection)")
                 .arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))));
  }
  const QByteArray text = message.toUtf8();
  if (type == QtFatalMsg) {
    // Qt cannot go on: its reason, quoted, and the status of every other failure.
    say("Qt: " + quoted_name(std::string_view(text.constData(), text.size())));
    std::fflush(stderr);
    end_process_now(1);
  }
  if (const auto line = filter.line(context.category ? context.category : "",
                                    std::string_view(text.constData(), text.size()))) {
    say(*line);
  }
}

}  // namespace

QtStartMessages::QtStartMessages() {
  qInstallMessageHandler(handle);
  starting = true;
}

QtStartMessages::~QtStartMessages() {
  starting = false;
  start_log.clear();
}

}  // namespace fracticon::platform
