#pragma once
// RoboAPIRequest<T>: the robot's generic API request over the traits T
// (the meeting-invitation answers); RoboUIDelegate: its UI delegate, which
// runs the request's UI steps on the UI loop and reports nothing.
//
// Thread: as APIRequest (UI for start, NET for the answers).
// Ownership: the request owns its delegate; the creator drops its reference
// with release() once the request is started.

#include "DVL/UI/Client/APIRequest.h"

class RoboUIDelegate : public DVL::UI::APIRequest::UIDelegate
{
public:
    void onCompleted(DVL::UI::APIRequest*) override {}
    void onFailed(DVL::UI::APIRequest*, const DVL::ErrorInfo&) override {}
    void post(const std::function<void()>& fn) override;
};

template <class T>
class RoboAPIRequest : public DVL::UI::GenericAPIRequest<T>
{
public:
    using DVL::UI::GenericAPIRequest<T>::GenericAPIRequest;
};
