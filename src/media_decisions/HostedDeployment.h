// Whether the server runs as a hosted deployment (the environment variable
// TARN_MEDIA_SERVER_IS_TORVEL is set), which cannot spare the power to
// convert beyond 1080p.
//
// Threading: any thread; a scope answers for its own thread only.
#pragma once

#include "media_decisions/DecisionPreferences.h"

// The answer kept by the innermost HostedDeploymentScope of this thread,
// else the environment read now.
bool IsHostedDeployment();

// Reads the environment at most once (at the first question) for everything
// decided on this thread while the scope lasts (one decision): the variable
// is looked up in a long table every time otherwise. Within a
// HostedDeploymentRequestScope it keeps the request's answer.
class HostedDeploymentScope {
 public:
  HostedDeploymentScope();
  ~HostedDeploymentScope();
  HostedDeploymentScope(const HostedDeploymentScope&) = delete;
  HostedDeploymentScope& operator=(const HostedDeploymentScope&) = delete;

 private:
  signed char previous_;
};

// The same for every decision of one request made on this thread (the items
// of one listing): the environment is read at most once for all of them. The
// scope also keeps, for the same decisions, the preferences they read
// (DecisionPreferences.h).
class HostedDeploymentRequestScope {
 public:
  HostedDeploymentRequestScope();
  ~HostedDeploymentRequestScope();
  HostedDeploymentRequestScope(const HostedDeploymentRequestScope&) = delete;
  HostedDeploymentRequestScope& operator=(const HostedDeploymentRequestScope&) = delete;

 private:
  signed char previous_;
  bool previousInRequest_;
  DecisionPreferencesScope preferences_{DecisionPreferencesScope::Span::kRequest};
};
