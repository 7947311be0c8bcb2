// The peers of fracticon's shell live icon on a test bus: a subscriber, as the GNOME Shell
// extension is one, and a stand-in GNOME Shell that says its version and its extension's state.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace fracticon::testing {

// A connection of its own that takes Frame signals from fracticon's live icon.
class LiveIconClient : public QObject {
  Q_OBJECT

 public:
  explicit LiveIconClient(const QString& address);
  ~LiveIconClient() override;

  bool ok() const { return ok_; }
  QString unique_name() const { return bus_.baseService(); }
  QDBusConnection& bus() { return bus_; }

  // Calls `method` of the live icon of `service` (a bus name) and waits for its answer.
  QDBusMessage call(const QString& service, const QString& method,
                    const QVariantList& arguments = {});
  // The same, its answer taken by the event loop (spin_until) while frames keep coming.
  void call_async(const QString& service, const QString& method, bool* answered);

  // The frames that came, and the last one: width, height and its straight R, G, B, A bytes.
  int frames() const { return frames_; }
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;

  // Leaves the bus, as a shell that quits does.
  void leave();

 public slots:
  void frame(const QDBusMessage& signal);

 private:
  QString name_;
  QDBusConnection bus_;
  bool ok_ = false;
  int frames_ = 0;
};

// org.gnome.Shell at /org/gnome/Shell on a connection of its own: ShellVersion, and
// GetExtensionInfo's answer (the state given, or an empty dictionary without one; no answer at all
// when `answer_extension` is false).
class StandInShell : public QDBusVirtualObject {
 public:
  StandInShell(const QString& address, QString version, std::optional<double> state,
               bool answer_extension = true);
  ~StandInShell() override;

  bool ok() const { return ok_; }
  QDBusConnection& bus() { return bus_; }
  int version_reads() const { return version_reads_; }
  int extension_asks() const { return extension_asks_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QString name_;
  QDBusConnection bus_;
  QString version_;
  std::optional<double> state_;
  bool answer_extension_;
  bool ok_ = false;
  int version_reads_ = 0;
  int extension_asks_ = 0;
};

}  // namespace fracticon::testing
