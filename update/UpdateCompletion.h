// The application's side of a finished update: the update engine reaches it through the global
// application object, whichever application that is.
#pragma once

class IUpdateCompletion {
public:
    // The instrument came back with exactly the carried version and build. GUI thread.
    virtual void OnUpdateCompleted() = 0;
    // An update that was started has ended without success: failed, refused by the instrument, or
    // lost with it; the engine shows why. Called once per such update. GUI thread.
    virtual void OnUpdateFailed() = 0;

protected:
    ~IUpdateCompletion() = default;
};
