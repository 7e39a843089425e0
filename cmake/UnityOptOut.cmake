# Files that compile alone in the batched build (QUILLON_UNITY_BUILD).
#
# Found by themselves: files that include C headers whose macros would leak into the next files of their batch
# (Xlib's None, Bool, Status, Success; GLib's; PulseAudio's).
#
# Listed by hand, relative to the source root: files that define a name at file level (in an anonymous namespace, a
# static function, a constant) that another file of their target defines too. Renaming the clash is better where it
# is cheap; listing the file here is the quick way out.
set(QUILLON_UNITY_ALONE
    src/agent/AgentLoop.cpp
    src/agent/AgentSystemPrompt.cpp
    src/agent/AgentTaskManager.cpp
    src/agent/AgentWakeSound.cpp
    src/agent/AssistantPresentation.cpp
    src/agent/tools/AgentTools.cpp
    src/agent/tools/AgentToolsBuiltIn.cpp
    src/agent/tools/MacToolRegistryTable.cpp
    src/agent/tools/PresentControl.cpp
    src/agent/tools/ScriptRunner.cpp
    src/browser/BrowserTools.cpp
    src/browser/BrowserUnixConnection.cpp
    src/browser/NativeHostInstaller.cpp
    src/delivery/DictationContextAbsorb.cpp
    src/delivery/KeyCodeTable.cpp
    src/delivery/PasteInjector.cpp
    src/device/BLEMicManagerAudio.cpp
    src/dictation/AppControllerContext.cpp
    src/dictation/AppControllerDelivery.cpp
    src/dictation/AppControllerFinishing.cpp
    src/dictation/AppControllerRecognition.cpp
    src/llm/CredentialStore.cpp
    src/llm/LLMClient.cpp
    src/llm/ModelCatalogVocabulary.cpp
    src/platform/linux/X11OverlayWindowSystem.cpp
    src/speech/SpeakerSessionStore.cpp
    src/stores/DictationMetricsStore.cpp
    src/stores/DictionaryStore.cpp
    src/ui/assistant/AgentResponseBubble.cpp
    src/ui/assistant/HintRow.cpp
    src/ui/hud/SwitchRingView.cpp
    src/ui/main-window/AccountSidebarButton.cpp
    src/ui/main-window/FeedbackSheet.cpp
    src/ui/main-window/SidebarItem.cpp
    src/ui/main-window/components/DeviceKeyDiagram.cpp
    src/ui/main-window/components/PlanBadge.cpp
    src/ui/main-window/dictionary/DictionaryEntryEditSheet.cpp
    src/ui/main-window/dictionary/DictionaryPage.cpp
    src/ui/main-window/history/AgentHistoryDetailSheet.cpp
    src/ui/main-window/history/AgentHistoryRowView.cpp
    src/ui/main-window/history/CorrectionSheet.cpp
    src/ui/main-window/history/HistoryPage.cpp
    src/ui/main-window/home/DeviceCard.cpp
    src/ui/main-window/home/E73FirmwareView.cpp
    src/ui/main-window/home/HomeBanners.cpp
    src/ui/main-window/home/HomePage.cpp
    src/ui/main-window/home/LumoActivityCard.cpp
    src/ui/main-window/home/RecentCard.cpp
    src/ui/main-window/home/SpeakerModeCard.cpp
    src/ui/main-window/home/StatisticsSection.cpp
    src/ui/main-window/speaker/SpeakerPage.cpp
    src/ui/settings/AboutTab.cpp
    src/ui/settings/AdvancedTab.cpp
    src/ui/settings/DictationTab.cpp
    src/ui/settings/providers/ProviderRow.cpp
    src/ui/settings/shortcuts/ChordCaptureControl.cpp
    tests/account/AccountStatisticsWiringTest.cpp
    tests/agent_tools/BuiltInToolsTest.cpp
    tests/agent_tools/PresentControlTest.cpp
    tests/agent_tools/ScreenVisionTest.cpp
    tests/agent_tools/TextInputToolsTest.cpp
    tests/browser_use/BrowserURLPolicyTest.cpp
    tests/delivery/ElementVisibleTextTest.cpp
    tests/device/E73FirmwareUpdaterTest.cpp
    tests/home/HomePageTest.cpp
    tests/home/SidebarTest.cpp
    tests/input/HotkeyStateMachineTest.cpp
    tests/onboarding/OnboardingModelTest.cpp
    tests/onboarding/OnboardingPagesTest.cpp
    tests/shortcuts/DeviceKeysCardTest.cpp
    tests/shortcuts/KeyboardShortcutRulesTest.cpp
    tests/shortcuts/KeyboardShortcutsCardTest.cpp
    tests/ui/SwitchRingHUDTest.cpp
    tests/ui/AgentRunLogTest.cpp
    tests/ui/VoiceHUDControllerTest.cpp
)

# The test main(): an object of its own in the support library, so that helpers with a main() of their own never
# pull it in with a batch.
list(APPEND QUILLON_UNITY_ALONE tests/support/TestMain.cpp)

set(directories ${CMAKE_SOURCE_DIR})
foreach(dir tests bench)
    if(EXISTS ${CMAKE_BINARY_DIR}/${dir})
        list(APPEND directories ${CMAKE_SOURCE_DIR}/${dir})
    endif()
endforeach()
file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(source ${sources})
    file(STRINGS ${source} leaky REGEX "^#include <(X11|atspi|glib|gio|libsecret|pulse)[/.]" LIMIT_COUNT 1)
    if(leaky)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
        list(APPEND QUILLON_UNITY_ALONE ${relative})
    endif()
endforeach()

foreach(file ${QUILLON_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${directories}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
