// The status server's page on the hub's shared port,
// "/network_status.php" (GET, any query): "503 Service Unavailable" with
// "X-Recheck: <seconds>" while the modes hold a maintenance, otherwise
// "200 OK", with "X-ReconnectDispersion: <seconds>" when one is set. Other
// paths without a query get "404 Not Found". Registered with the HTTP
// server's event sink for GET requests without a query name and for the
// page's path at start-up; OnRequest runs on the socket thread.
#ifndef OV_OPERATOR_OVSTATUSPAGE_H_
#define OV_OPERATOR_OVSTATUSPAGE_H_

#include <memory>

#include "operator/ovOperatorModes.h"
#include "ovIHttpServerEventSink.h"

#define OV_STATUS_PAGE_PATH "/network_status.php"

class ovStatusPage final : public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVERREQUESTHANDLER

  explicit ovStatusPage(std::shared_ptr<ovOperatorModes> aModes);

 private:
  ~ovStatusPage() = default;

  const std::shared_ptr<ovOperatorModes> mModes;
};

#endif  // OV_OPERATOR_OVSTATUSPAGE_H_
