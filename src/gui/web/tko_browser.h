#pragma once
// The embedded browser every server page of the program is shown in. It answers for its
// host the questions a page may ask: scroll bars or not, the page's context menu or none, no
// dialogs of its own when silent, no script-error dialogs ever, no closing of the window by
// the page, and an object behind window.external when the owner supplies one.
//
// Pages talk to the program by navigating to "bwpk://" links. Such a link with a JSON record
// is no valid URL for the browser, so it is caught as the user activates it, by a script
// that runs in a world of its own in every frame, and reported with the exact text of the
// href attribute. Scripted navigations to the scheme reach OnBeforeNavigate2 too (the scheme
// is registered with the engine), and a bwpk:// navigation is never handed to the desktop.
//
// A page is not the player. A browser given a link site hands on only the links of documents
// of that origin (its top page, or a frame of the same origin), and only one link for each
// click or key press of the player, made in this browser shortly before; the same holds for
// a page's new windows in every browser. What is refused goes to the trace.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class QWebEngineProfile;
class QWebChannel;

namespace bw::gui {

// Registers the "bwpk" scheme with the browser engine. Must run before the first browser
// exists; the program's profile does it when it is first asked for, the program's entry
// may call it earlier.
void registerWebSchemes();
// The one browser profile of the program: its storage under the program's data folder,
// unknown schemes never handed to the desktop, "bwpk" answered by the program itself.
QWebEngineProfile* programProfile();
// Whether an OpenGL renderer's name (GL_RENDERER) is one done by the processor. Pages are
// drawn without OpenGL then, as without any OpenGL.
bool isSoftwareRenderer(const QString& renderer);
// The renderer of the OpenGL the windows would draw with, empty if there is none.
QString openGlRenderer();

class TKOBrowser;

// The page of a TKOBrowser: the dialogs a page may open and the navigations it starts.
class TKOBrowserPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TKOBrowserPage(TKOBrowser* browser);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptAlert(const QUrl& origin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue, QString* result) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  TKOBrowser* browser_;
};

class TKOBrowser : public QWebEngineView {
  Q_OBJECT
 public:
  explicit TKOBrowser(QWidget* parent = nullptr);
  ~TKOBrowser() override;

  // Host settings; set them before the first Navigate.
  bool ShowScrollBars() const { return showScrollBars_; }
  void setShowScrollBars(bool on);
  bool HideContextMenu() const { return hideContextMenu_; }
  void setHideContextMenu(bool on);
  bool Silent() const { return silent_; }
  void setSilent(bool on) { silent_ = on; }
  // Supplies the object behind window.external: its own public slots become functions of
  // window.external in the page's world, defined before the page's scripts run, and calls
  // made before the connection to the program stands are held and delivered in order.
  // Only pages of `externalOrigin` ("http://host:port") see them. Empty: pages get nothing.
  // A browser with an external object catches no links.
  std::function<QObject*(TKOBrowser* sender)> OnGetExternal;
  void setExternalOrigin(const QString& origin) { externalOrigin_ = origin; }
  const QString& externalOrigin() const { return externalOrigin_; }
  // The origin ("http://host:port") whose documents may make the program act through bwpk://
  // links; set it before the first Navigate. Empty: every link is reported, from any page
  // and without the player (for windows that act on none).
  void setLinkSite(const QString& origin) { linkSite_ = origin; }
  const QString& linkSite() const { return linkSite_; }

  void Navigate(const QString& url);
  void Stop();
  QString LocationURL() const;

 signals:
  // Every navigation of the page and its frames, and every bwpk:// link activated in them
  // (with its text unchanged). Set *cancel to stop it; a bwpk:// navigation never goes on.
  // Handlers hand links on with a queued call: the page is waiting while this runs.
  void OnBeforeNavigate2(const QString& url, bool isMainFrame, bool* cancel);
  // A document of the main frame finished loading.
  void OnDocumentComplete(const QString& url);
  // The page or one of its frames could not be loaded (an HTTP error status included). A
  // load stopped by the user or replaced by another is no error.
  void OnNavigateError(const QString& url, int code);
  // The page asks for a new window; it is never opened in the program. *cancel comes set.
  void OnNewWindow3(const QString& url, bool* cancel);
  // The page asks to close its window (window.close()); always refused.
  void OnWindowClosing(bool* cancel);
  // A bwpk:// link or a new window was refused (see setLinkSite), and why.
  void OnLinkRefused(const QString& reason);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  friend class TKOBrowserPage;
  friend class LinkBridge;
  void prepareFirstDocument();
  void loadingChanged(const class QWebEngineLoadingInfo& info);
  void reportNewWindow(const QUrl& url);
  void linkActivated(const QString& href, const QString& origin);
  void refuse(const QString& reason, const QString& text);
  void frameFailed(const QString& src);
  void noteInput(QEvent* e);
  // True once per click or key press of the player in this browser, within the time the
  // engine itself grants a page after one; `used` remembers which one was taken.
  bool takePlayerAction(quint64& used);

  TKOBrowserPage* page_;
  QWebChannel* channel_ = nullptr;
  QObject* bridge_ = nullptr;
  bool prepared_ = false;
  bool showScrollBars_ = false;
  bool hideContextMenu_ = false;
  bool silent_ = false;
  QString externalOrigin_;
  QString linkSite_;
  QElapsedTimer sinceInput_;
  quint64 inputs_ = 0, linkInput_ = 0, windowInput_ = 0;
};

// "scheme://host[:port]" of an address as a page's location.origin spells it.
QString webOrigin(const QString& url);

// The text a page meant by a scripted bwpk:// address. The engine escapes blanks, quotes,
// angle brackets, braces, the back-tick and every non-ASCII character in such an address;
// exactly those escapes are taken back. (A link the user activates needs none of this: its
// text comes from the page unchanged.)
QString bwpkTextOf(const QUrl& url);

}  // namespace bw::gui
