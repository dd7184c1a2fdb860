/*
 * Shows a VTK render window inside a Qt OpenGL widget and feeds Qt input to VTK's interactor. The
 * constructor creates the render window, the interactor and one callback command that answers the
 * render window's context queries and frames each render. initializeGL, resizeGL and paintGL drive
 * VTK's setup, sizing and drawing. ReleaseGraphics undoes the setup when the context goes. The
 * Private flags mInitialized, mInPaint, mFreshFrame and mStatePushed are shared between those
 * methods and the callback, and decide whether a render makes the context current, restores Qt's
 * GL state or schedules a repaint. The event overrides convert positions, modifiers, wheel steps
 * and keys before calling the interactor.
 */
#include "ui/viewer3d/KsVtkRenderWidget.h"

#include "ui/viewer3d/KsVtkQtInteractor.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkOpenGLState.h>
#include <vtkSmartPointer.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace {

// VTK's key symbols (the X11 names) of the keys that are not printable
// characters.
const char* SpecialKeySymbol(int aKey)
{
    switch (aKey) {
    case Qt::Key_Backspace: return "BackSpace";
    case Qt::Key_Tab: return "Tab";
    case Qt::Key_Return: return "Return";
    case Qt::Key_Enter: return "KP_Enter";
    case Qt::Key_Escape: return "Escape";
    case Qt::Key_Space: return "space";
    case Qt::Key_Delete: return "Delete";
    case Qt::Key_Insert: return "Insert";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_PageUp: return "Prior";
    case Qt::Key_PageDown: return "Next";
    case Qt::Key_Left: return "Left";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Shift: return "Shift_L";
    case Qt::Key_Control: return "Control_L";
    case Qt::Key_Alt: return "Alt_L";
    case Qt::Key_Plus: return "plus";
    case Qt::Key_Minus: return "minus";
    case Qt::Key_Period: return "period";
    case Qt::Key_Comma: return "comma";
    case Qt::Key_Slash: return "slash";
    case Qt::Key_Asterisk: return "asterisk";
    case Qt::Key_F1: return "F1";
    case Qt::Key_F2: return "F2";
    case Qt::Key_F3: return "F3";
    case Qt::Key_F4: return "F4";
    case Qt::Key_F5: return "F5";
    case Qt::Key_F6: return "F6";
    case Qt::Key_F7: return "F7";
    case Qt::Key_F8: return "F8";
    case Qt::Key_F9: return "F9";
    case Qt::Key_F10: return "F10";
    case Qt::Key_F11: return "F11";
    case Qt::Key_F12: return "F12";
    // Keys not in the table get no symbol here; keyPressEvent then falls back to the printable
    // character, or to no symbol at all.
    default: return nullptr;
    }
}

} // namespace

// Per-widget state kept out of the header, so that the header needs no VTK includes.
struct KsVtkRenderWidget::Private
{
    vtkSmartPointer<vtkGenericOpenGLRenderWindow> mRenderWindow;
    // Linked to mRenderWindow in the constructor; the destructor clears the link on both sides.
    vtkSmartPointer<KsVtkQtInteractor> mInteractor;
    // The single command observing all seven render-window events. Its client data is this widget.
    vtkSmartPointer<vtkCallbackCommand> mWindowCallback;
    // Tags returned by AddObserver, one per observed event, so that the destructor removes exactly
    // these observers.
    std::vector<unsigned long> mObserverTags;
    // Links the current context's aboutToBeDestroyed to ReleaseGraphics. It is replaced in each
    // initializeGL and dropped in the destructor.
    QMetaObject::Connection mContextConnection;
    // VTK is set up in the current context.
    bool mInitialized = false;
    // True only while paintGL runs Render. The callback then neither makes the context current nor
    // schedules another update, because Qt has already bound the widget's framebuffer and will
    // show the result itself.
    bool mInPaint = false;
    // A render outside paintGL left a frame in the framebuffer that the
    // next paintGL shows as it is.
    bool mFreshFrame = false;
    // The state of Qt's context around a render, restored after it.
    bool mStatePushed = false;
    // Incremented once per initializeGL and returned by ContextInitializations.
    int mContextInitializations = 0;
    // Wheel angle not yet turned into VTK steps, in eighths of a degree. It keeps its sign between
    // events.
    int mWheelRemainder = 0;
    // The key symbol of the last key event (VTK keeps the pointer).
    QByteArray mKeySymbol;
};

KsVtkRenderWidget::KsVtkRenderWidget(QWidget* aParent)
    : QOpenGLWidget(aParent)
    , d(std::make_unique<Private>())
{
    // Set on this widget before its context exists, so that the context Qt creates has the 3.2
    // core format that VTK renders with.
    setFormat(SurfaceFormat());
    // A frame rendered outside paintGL stays in the framebuffer until shown.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);

    d->mRenderWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    // The context belongs to the QOpenGLWidget, so VTK must neither create nor destroy one.
    d->mRenderWindow->SetOwnContext(0);
    // Render draws nothing until initializeGL sets this to true, after Qt has created the context.
    d->mRenderWindow->SetReadyForRendering(false);
    // VTK copies each finished frame into whichever framebuffer is bound at the end of the render.
    // With the widget's context current, that is the widget's framebuffer.
    d->mRenderWindow->SetFrameBlitModeToBlitToCurrent();

    d->mWindowCallback = vtkSmartPointer<vtkCallbackCommand>::New();
    d->mWindowCallback->SetClientData(this);
    d->mWindowCallback->SetCallback([](vtkObject*, unsigned long aEvent, void* aClientData, void* aCallData) {
        // Recovers the widget from the client data set just above. The callback captures nothing.
        auto* self = static_cast<KsVtkRenderWidget*>(aClientData);
        Private& p = *self->d;
        switch (aEvent) {
        case vtkCommand::WindowMakeCurrentEvent:
            // Making the context current again while VTK renders would bind
            // Qt's framebuffer under VTK's feet.
            if (QOpenGLContext::currentContext() != self->context()) {
                self->makeCurrent();
            }
            break;
        case vtkCommand::WindowIsCurrentEvent:
            *static_cast<bool*>(aCallData) =
                self->context() != nullptr && QOpenGLContext::currentContext() == self->context();
            break;
        case vtkCommand::WindowSupportsOpenGLEvent:
            *static_cast<int*>(aCallData) = self->context() != nullptr && self->context()->isValid() ? 1 : 0;
            break;
        case vtkCommand::WindowIsDirectEvent:
            *static_cast<int*>(aCallData) = 1;
            break;
        case vtkCommand::StartEvent:
            // Before initializeGL, or after ReleaseGraphics, a render neither pushes nor restores
            // state, so EndEvent finds mStatePushed false.
            if (!p.mInitialized) {
                break;
            }
            // Outside paintGL: the widget's framebuffer becomes the current
            // one, which the frame is copied to.
            if (!p.mInPaint) {
                self->makeCurrent();
            }
            // Reset brings VTK's cached GL state back in line with whatever Qt left bound. Push
            // saves that state so that EndEvent can restore it for Qt.
            p.mRenderWindow->GetState()->Reset();
            p.mRenderWindow->GetState()->Push();
            p.mStatePushed = true;
            break;
        case vtkCommand::EndEvent:
            // Pops only what StartEvent pushed. This keeps the push and pop paired when a render
            // began before initialization.
            if (p.mStatePushed) {
                p.mStatePushed = false;
                p.mRenderWindow->GetState()->Pop();
                if (!p.mInPaint) {
                    // The frame is already in the framebuffer. The scheduled paintGL shows it
                    // without rendering a second time.
                    p.mFreshFrame = true;
                    self->update();
                }
            }
            break;
        case vtkCommand::WindowFrameEvent:
            if (!p.mInPaint) {
                // Outside paintGL a finished frame is only shown after Qt repaints the widget.
                self->update();
            }
            break;
        default:
            break;
        }
    });
    // The same command observes every event; the switch above tells them apart.
    for (const unsigned long event :
         {vtkCommand::WindowMakeCurrentEvent, vtkCommand::WindowIsCurrentEvent, vtkCommand::WindowSupportsOpenGLEvent,
          vtkCommand::WindowIsDirectEvent, vtkCommand::WindowFrameEvent, vtkCommand::StartEvent, vtkCommand::EndEvent}) {
        d->mObserverTags.push_back(d->mRenderWindow->AddObserver(event, d->mWindowCallback));
    }

    d->mInteractor = vtkSmartPointer<KsVtkQtInteractor>::New();
    // The interactor takes its size and render calls from this window.
    d->mInteractor->SetRenderWindow(d->mRenderWindow);
    // Nothing renders before initializeGL: this only enables the interactor.
    d->mInteractor->Initialize();
}

KsVtkRenderWidget::~KsVtkRenderWidget()
{
    // The context dies after this destructor: release VTK's resources while
    // this object is still whole.
    disconnect(d->mContextConnection);
    // Does nothing when no context was ever initialized, or when the context's destruction already
    // released the resources.
    ReleaseGraphics();
    for (const unsigned long tag : d->mObserverTags) {
        d->mRenderWindow->RemoveObserver(tag);
    }
    // Unlinks the interactor and the window in both directions before the smart pointers drop
    // them, so that neither keeps a pointer to the other.
    d->mInteractor->SetRenderWindow(nullptr);
    d->mRenderWindow->SetInteractor(nullptr);
}

vtkGenericOpenGLRenderWindow* KsVtkRenderWidget::RenderWindow() const
{
    return d->mRenderWindow;
}

vtkGenericRenderWindowInteractor* KsVtkRenderWidget::Interactor() const
{
    return d->mInteractor;
}

// Static, so that the same format can be read without a widget instance. The constructor applies
// it to each widget.
QSurfaceFormat KsVtkRenderWidget::SurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

int KsVtkRenderWidget::ContextInitializations() const
{
    return d->mContextInitializations;
}

void KsVtkRenderWidget::initializeGL()
{
    // A new context (first show, or a new top-level window): VTK sets up
    // its state in it; the old one's resources went with ReleaseGraphics.
    disconnect(d->mContextConnection);
    // A direct connection makes ReleaseGraphics run synchronously while the dying context can
    // still be made current, so its GL objects can be freed.
    d->mContextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                                    &KsVtkRenderWidget::ReleaseGraphics, Qt::DirectConnection);
    d->mRenderWindow->SetReadyForRendering(true);
    // Qt makes the widget's context current before calling initializeGL, so VTK adopts it here.
    d->mRenderWindow->InitializeFromCurrentContext();
    d->mInitialized = true;
    // A frame flagged for an earlier context is no longer valid in the new one.
    d->mFreshFrame = false;
    ++d->mContextInitializations;
    UpdateSize();
}

void KsVtkRenderWidget::resizeGL(int, int)
{
    // A resize gives the widget a new framebuffer, so any frame waiting to be shown is gone and
    // paintGL must render again.
    d->mFreshFrame = false;
    UpdateSize();
}

void KsVtkRenderWidget::paintGL()
{
    if (!d->mInitialized) {
        return;
    }
    // A render outside paintGL has already put the frame in place. Skipping the render here avoids
    // drawing the same frame twice.
    if (d->mFreshFrame) {
        d->mFreshFrame = false;
        return;
    }
    // Brackets the render so that the callback knows the context is already current and a repaint
    // is already under way.
    d->mInPaint = true;
    d->mRenderWindow->Render();
    d->mInPaint = false;
}

void KsVtkRenderWidget::ReleaseGraphics()
{
    // The guard makes this method safe to call twice, once from aboutToBeDestroyed and again from
    // the destructor.
    if (!d->mInitialized) {
        return;
    }
    // Finalize deletes VTK's GL objects, and that must happen in the context that owns them.
    makeCurrent();
    d->mRenderWindow->Finalize();
    doneCurrent();
    d->mRenderWindow->SetReadyForRendering(false);
    d->mInitialized = false;
    d->mFreshFrame = false;
}

void KsVtkRenderWidget::UpdateSize()
{
    // Sizes are in device pixels. For example, a width of 801 at ratio 1.5 gives lround(1201.5) =
    // 1202, and the DPI becomes 72 × 1.5 = 108.
    const qreal ratio = devicePixelRatioF();
    const int width = static_cast<int>(std::lround(this->width() * ratio));
    const int height = static_cast<int>(std::lround(this->height() * ratio));
    d->mRenderWindow->SetDPI(static_cast<int>(std::lround(72.0 * ratio)));
    d->mInteractor->UpdateSize(width, height);
    d->mRenderWindow->SetSize(width, height);
}

void KsVtkRenderWidget::SetMouseEventInformation(const QPointF& aPosition, Qt::KeyboardModifiers aModifiers,
                                                 bool aDoubleClick)
{
    const qreal ratio = devicePixelRatioF();
    const int height = static_cast<int>(std::lround(this->height() * ratio));
    // Converts to device pixels and flips y to VTK's bottom-left origin. For example, with a
    // height of 300 at ratio 2 the pixel height is 600: y = 0 maps to 599, and y = 299.5 maps to
    // 600 − 599 − 1 = 0.
    const int x = static_cast<int>(std::floor(aPosition.x() * ratio));
    const int y = height - static_cast<int>(std::floor(aPosition.y() * ratio)) - 1;
    // A double click is passed as a repeat count of 1. Alt is not part of this call and is set
    // separately just below.
    d->mInteractor->SetEventInformation(x, y, (aModifiers & Qt::ControlModifier) ? 1 : 0,
                                        (aModifiers & Qt::ShiftModifier) ? 1 : 0, 0, aDoubleClick ? 1 : 0, nullptr);
    d->mInteractor->SetAltKey((aModifiers & Qt::AltModifier) ? 1 : 0);
}

void KsVtkRenderWidget::ForwardButton(QMouseEvent* aEvent, bool aPress, bool aDoubleClick)
{
    SetMouseEventInformation(aEvent->position(), aEvent->modifiers(), aDoubleClick);
    KsVtkQtInteractor& interactor = *d->mInteractor;
    switch (aEvent->button()) {
    case Qt::LeftButton: aPress ? interactor.LeftButtonPressEvent() : interactor.LeftButtonReleaseEvent(); break;
    case Qt::MiddleButton: aPress ? interactor.MiddleButtonPressEvent() : interactor.MiddleButtonReleaseEvent(); break;
    case Qt::RightButton: aPress ? interactor.RightButtonPressEvent() : interactor.RightButtonReleaseEvent(); break;
    // Buttons other than left, middle and right reach no VTK event, but the event is still
    // accepted.
    default: break;
    }
    aEvent->accept();
}

void KsVtkRenderWidget::mousePressEvent(QMouseEvent* aEvent)
{
    ForwardButton(aEvent, true, false);
}

void KsVtkRenderWidget::mouseDoubleClickEvent(QMouseEvent* aEvent)
{
    // A double click is passed as another press, with the repeat count set.
    ForwardButton(aEvent, true, true);
}

void KsVtkRenderWidget::mouseReleaseEvent(QMouseEvent* aEvent)
{
    ForwardButton(aEvent, false, false);
}

void KsVtkRenderWidget::mouseMoveEvent(QMouseEvent* aEvent)
{
    SetMouseEventInformation(aEvent->position(), aEvent->modifiers(), false);
    d->mInteractor->MouseMoveEvent();
    aEvent->accept();
}

void KsVtkRenderWidget::wheelEvent(QWheelEvent* aEvent)
{
    SetMouseEventInformation(aEvent->position(), aEvent->modifiers(), false);
    // One VTK step per notch (120 eighths of a degree); finer wheels add up.
    d->mWheelRemainder += aEvent->angleDelta().y();
    while (d->mWheelRemainder >= 120) {
        d->mWheelRemainder -= 120;
        d->mInteractor->MouseWheelForwardEvent();
    }
    while (d->mWheelRemainder <= -120) {
        d->mWheelRemainder += 120;
        d->mInteractor->MouseWheelBackwardEvent();
    }
    aEvent->accept();
}

void KsVtkRenderWidget::enterEvent(QEnterEvent* aEvent)
{
    // The cursor position is set first, so that VTK's enter handling sees where the cursor came
    // in.
    SetMouseEventInformation(aEvent->position(), aEvent->modifiers(), false);
    d->mInteractor->EnterEvent();
    QOpenGLWidget::enterEvent(aEvent);
}

void KsVtkRenderWidget::leaveEvent(QEvent* aEvent)
{
    // No position is set, because a leave event carries none.
    d->mInteractor->LeaveEvent();
    QOpenGLWidget::leaveEvent(aEvent);
}

void KsVtkRenderWidget::keyPressEvent(QKeyEvent* aEvent)
{
    const QString text = aEvent->text();
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
    char keyCode = 0;
    if (aEvent->key() >= Qt::Key_A && aEvent->key() <= Qt::Key_Z) {
        // Letters by key and Shift, whatever text the key produced.
        const char base = (modifiers & Qt::ShiftModifier) ? 'A' : 'a';
        keyCode = static_cast<char>(base + (aEvent->key() - Qt::Key_A));
    } else if (text.size() == 1 && text.at(0).unicode() < 128) {
        keyCode = static_cast<char>(text.at(0).unicode());
    }
    // The table is checked first, so Key_Plus gets "plus" rather than "+". Space (32) and control
    // characters fail the range test below and end up with no symbol unless the table names them.
    const char* special = SpecialKeySymbol(aEvent->key());
    if (special) {
        d->mKeySymbol = special;
    } else if (keyCode > 32 && keyCode < 127) {
        d->mKeySymbol = QByteArray(1, keyCode);
    } else {
        d->mKeySymbol.clear();
    }
    // The symbol is stored in mKeySymbol, which outlives the event, because VTK keeps the pointer.
    d->mInteractor->SetKeyEventInformation((modifiers & Qt::ControlModifier) ? 1 : 0,
                                           (modifiers & Qt::ShiftModifier) ? 1 : 0, keyCode,
                                           aEvent->isAutoRepeat() ? 1 : 0,
                                           d->mKeySymbol.isEmpty() ? nullptr : d->mKeySymbol.constData());
    d->mInteractor->SetAltKey((modifiers & Qt::AltModifier) ? 1 : 0);
    // The press event comes first and the character event second, both with the same key
    // information.
    d->mInteractor->KeyPressEvent();
    d->mInteractor->CharEvent();
    aEvent->accept();
}

void KsVtkRenderWidget::keyReleaseEvent(QKeyEvent* aEvent)
{
    const Qt::KeyboardModifiers modifiers = aEvent->modifiers();
    // The release reports key code 0 but reuses the symbol of the last press, which mKeySymbol
    // still holds.
    d->mInteractor->SetKeyEventInformation((modifiers & Qt::ControlModifier) ? 1 : 0,
                                           (modifiers & Qt::ShiftModifier) ? 1 : 0, 0, 0,
                                           d->mKeySymbol.isEmpty() ? nullptr : d->mKeySymbol.constData());
    d->mInteractor->SetAltKey((modifiers & Qt::AltModifier) ? 1 : 0);
    d->mInteractor->KeyReleaseEvent();
    aEvent->accept();
}
