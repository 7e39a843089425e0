/*
 * Draws two provider sheets in turn, the catalogue and the add sheet, and expects showAndShoot to
 * accept each. Both sheets work on one context built from fakes, so they share the same store.
 */
#include "FakeAccountService.h"
#include "FakeDesktopServices.h"
#include "ModelAccessEnvironment.h"

#include "account/AccountAPIClient.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/ProviderRow.h"

#include <gtest/gtest.h>

TEST(ProviderSheetsX11Test, CatalogueWithAnOpenVolcengineRowAndTheAddSheet)
{
    WidgetTestKit::useTestLook();
    // Declaration order matters: each object below is built from earlier ones, and C++ destroys
    // them in reverse.
    ModelAccessEnvironment env;
    FakeAccountService service{env.clock};
    AccountAPIClient client{env.settings, env.clock, service.baseURL()};
    ModelCatalogStore store{env.settings, env.credentials};
    RemoteCatalog remote{env.settings, client, store, env.clock};
    FakeDesktopServices desktop;
    ProviderSettingsContext context{store, env.credentials, remote, desktop};
    store.addCustomProvider(ProviderKind::volcengine, QStringLiteral("火山引擎"), QString(), {});
    // The new provider's id is read from the end of the list, so this counts on the store
    // appending it.
    const QUuid volc = store.providers().last().id;

    ProviderCatalogSheet sheet(context);
    sheet.resize(620, 560);
    // Opened before the shot, so that the picture is of the expanded row.
    sheet.row(volc)->setExpanded(true);
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, QStringLiteral("provider-catalogue")));
    AddProviderSheet add(context);
    add.choose(QStringLiteral("custom"));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&add, QStringLiteral("provider-add")));
}
