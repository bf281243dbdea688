// Binds the form's event-wiring table to the handlers. A toolkit layer calls
// dispatch() with the handler that the table names for an event it saw.
// UI thread only.
#pragma once

#include "form/form.h"
#include "shell/shell.h"
#include "links/links.h"
#include "platform/units.h"
#include "playback/playback.h"
#include "playlist/playlist.h"

namespace velquora {

class Events {
public:
    explicit Events(const platform::Units& units);

    void dispatch(form::Handler handler) const;

private:
    shell::Handlers shell_;
    playback::Handlers playback_;
    playlist::Handlers playlist_;
    links::Handlers links_;
};

}  // namespace velquora
