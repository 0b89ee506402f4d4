// Refusing search criteria. Kept apart from the accepted texts so that those
// link without the kit's action machinery (the fuzz target takes them alone).
#include "dlna_server/SearchCriteriaTexts.h"

#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "kit/PLT_Action.h"

NPT_Result RefuseSearchCriteria(PLT_Action& action, std::string_view criteria) {
  Log::Format(LogLevel::Warn, "OnSearchContainer - unsupported search criteria {}", LoggableText(criteria));
  action.SetError(kUnsupportedSearchCriteriaError, kUnsupportedSearchCriteriaText);
  return NPT_FAILURE;
}
