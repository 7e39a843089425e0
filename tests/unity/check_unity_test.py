#!/usr/bin/env python3
"""scripts/check-unity on small trees: which file-level names and C headers it lets through, and what it names."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-unity')
LEAKY = 'leaky X11 glib pulse\n'


def run(files, batched, first_line=LEAKY):
    """Writes the files (path under the root: text) and the list of batched sources ({target: [paths]}), runs the
    check; (exit status, stdout)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        listing = os.path.join(root, 'batched.txt')
        with open(listing, 'w', encoding='utf-8') as f:
            f.write(first_line)
            for target, paths in batched.items():
                f.writelines(f'{target} {path}\n' for path in paths)
        stamp = os.path.join(root, 'check.stamp')
        depfile = os.path.join(root, 'check.d')
        p = subprocess.run([sys.executable, SCRIPT, '--stamp', stamp, '--depfile', depfile, root, listing],
                           capture_output=True, text=True, timeout=60)
        if p.returncode == 0:
            assert os.path.exists(stamp), 'a passing check leaves its stamp'
        elif p.returncode == 1:
            assert not os.path.exists(stamp), 'a failing check leaves no stamp'
        return p.returncode, p.stdout


def pair(first, second, target='core'):
    """Two sources of one target."""
    return {'src/a/A.cpp': first, 'src/b/B.cpp': second}, {target: ['src/a/A.cpp', 'src/b/B.cpp']}


class CheckUnityTest(unittest.TestCase):
    def test_names_that_cannot_meet_in_a_batch_pass(self):
        cases = {
            'different names': ('static int seconds(double s) { return 1; }\n',
                                'namespace {\nint inSeconds(int d) { return 2; }\n}\n'),
            'members and qualified definitions': (
                'int Clock::seconds() const { return 1; }\nconst int Clock::kMax = 3;\n',
                'Clock::Duration Clock::seconds(double s) { return {}; }\n'),
            'nested classes defined outside their classes': ('struct Clock::Shared {\n    int n = 0;\n};\n',
                                                             'class Store::Writer::Shared final {\n};\n'),
            'names inside bodies and classes': (
                'void f()\n{\n    static int count = 0;\n    const int seconds = 2;\n}\n',
                'class Box {\n    static int count;\n    static const int seconds = 1;\n};\n'
                'struct Other;\n'),
            'external functions and declarations': ('int seconds(double s);\nextern const int kLimit;\n',
                                                    'int seconds(double s) { return 0; }\n'),
            'names in comments, strings and raw strings': (
                '// static int seconds(int);\n/* namespace { int seconds; } */\n'
                'const char *kA = "static int seconds = 1; { namespace {";\n',
                'const char *kB = R"x(namespace { int seconds = 1; } })x";\nconst char kC = \'{\';\n'
                'const int kMillion = 1\'000\'000;\n'),
            'type aliases spelt alike': ('using ToolResult = Registry::ToolResult;\n',
                                         'using ToolResult = Registry::ToolResult;\n'),
            'gtest printers of different types': ('static void PrintTo(const Answer &a, std::ostream *os) {}\n',
                                                  'namespace {\nvoid PrintTo(const Press &p, std::ostream *os) {}\n}\n'),
            'test macros and specializations': (
                'TEST(ClockTest, Seconds)\n{\n    int seconds = 1;\n}\nQ_DECLARE_METATYPE(Foo)\n'
                'template <> struct std::hash<Foo> {};\n',
                'TEST_F(ClockTest, Minutes) { int seconds = 2; }\ntemplate <> struct std::hash<Bar> {};\n'),
            'a macro taken back': ('#define QUILLON_SECONDS(x) (x)\n#undef QUILLON_SECONDS\n',
                                   '#define QUILLON_SECONDS(x) (x * 2)\n'),
            'macros left defined with a prefix of their own, or taken back': (
                '#define QUILLON_TIMEOUT 250\n#define A_RETRIES 3\n#define timeout 250\nint a = timeout;\n#undef timeout\n',
                'struct Job {\n    int timeout = 0;\n    int retries = 0;\n};\n'),
            'literal namespaces at file level, others in functions': (
                'using namespace std::chrono_literals;\nusing namespace Qt::StringLiterals;\n'
                'using namespace std::literals;\n',
                'void f()\n{\n    using namespace std;\n    abs(-2.5);\n}\nnamespace detail = std::chrono;\n'),
            'the same using-declaration twice': ('using HistoryFormat::setInk;\n',
                                                 'namespace {\nusing ::HistoryFormat::setInk;\n}\n'),
            'a constructor with brace-initialised members, then a static': (
                'Foo::Foo()\n    : m_a{1}\n    , m_b(2)\n{\n}\nstatic int helper() { return 1; }\n',
                'static int other() { return 1; }\n'),
        }
        for name, (first, second) in cases.items():
            with self.subTest(name):
                self.assertEqual(run(*pair(first, second)), (0, ''))

    def test_the_same_name_in_two_targets_passes(self):
        files = {'src/a/A.cpp': 'static int seconds(double) { return 1; }\n',
                 'src/a/B.cpp': 'static int minutes() { return 1; }\n',
                 'tests/a/ATest.cpp': 'static double seconds(int) { return 1; }\n',
                 'tests/a/BTest.cpp': 'static int hours() { return 1; }\n'}
        batched = {'core': ['src/a/A.cpp', 'src/a/B.cpp'], 'test_a': ['tests/a/ATest.cpp', 'tests/a/BTest.cpp']}
        self.assertEqual(run(files, batched), (0, ''))

    def test_each_name_defined_twice_in_one_target_is_named_with_both_places(self):
        cases = {
            'static functions with different parameters': (
                '#include <cmath>\n\nstatic Duration seconds(double s)\n{\n    return {};\n}\n',
                'namespace {\n\ndouble seconds(Duration d) { return 0; }\n\n} // namespace\n',
                'seconds', 'src/a/A.cpp:3: function', 'src/b/B.cpp:3: function'),
            'constants at namespace scope': ('constexpr int kLimit = 3;\n', 'const QString kLimit("x");\n',
                                             'kLimit', 'src/a/A.cpp:1: constant', 'src/b/B.cpp:1: constant'),
            'names in a named namespace inside an anonymous one': (
                'namespace {\nnamespace detail {\nint count = 0;\n}\n}\n',
                'namespace detail {\nstatic int count;\n}\n',
                'detail::count', 'src/a/A.cpp:3: variable', 'src/b/B.cpp:2: variable'),
            'types': ('namespace {\nstruct Row {\n    int a;\n};\n}\n', 'class Row final : public Base {};\n',
                      'Row', 'src/a/A.cpp:2: struct', 'src/b/B.cpp:1: class'),
            'an unscoped enumerator and a constant': ('enum { kRetries = 3 };\n', 'const int kRetries = 4;\n',
                                                      'kRetries', 'src/a/A.cpp:1: enumerator',
                                                      'src/b/B.cpp:1: constant'),
            'type aliases of other types': ('using Kind = Task::Kind;\n', 'using Kind = Effect::Kind;\n',
                                            'Kind', 'src/a/A.cpp:1: type alias', 'src/b/B.cpp:1: type alias'),
            'a template in an anonymous namespace': ('namespace {\ntemplate <typename T> T clamp01(T v) { return v; }\n}\n',
                                                     'static double clamp01(double v) { return v; }\n',
                                                     'clamp01', 'src/a/A.cpp:2: function', 'src/b/B.cpp:1: function'),
            'macros left defined': ('#define CHECKED(x) x\n', '#include "b.h"\n#define CHECKED(x) \\\n    (x)\n',
                                    'CHECKED', 'src/a/A.cpp:1: macro left defined',
                                    'src/b/B.cpp:2: macro left defined'),
            'a using-declaration and a function of the same name': (
                'using HistoryFormat::setInk;\n', 'static void setInk(QLabel *label, const QColor &c) {}\n',
                'setInk', 'src/a/A.cpp:1: using-declaration', 'src/b/B.cpp:1: function'),
            'gtest printers of one type': ('static void PrintTo(const Answer &a, std::ostream *os) {}\n',
                                           'static void PrintTo(const Answer &a, std::ostream *os) {}\n',
                                           'PrintTo', 'src/a/A.cpp:1: function', 'src/b/B.cpp:1: function'),
        }
        for name, (first, second, key, place1, place2) in cases.items():
            with self.subTest(name):
                status, out = run(*pair(first, second))
                self.assertEqual(status, 1, out)
                self.assertIn(f'core: `{key}` is defined at file level by 2 of its batched sources:\n'
                              f'    {place1}\n    {place2}\n', out)
                self.assertEqual(out.count(' is defined at file level'), 1, out)

    def test_a_using_directive_at_file_level_is_named_with_the_files_it_would_reach(self):
        # With std's names in the batch, B's abs(-2.5) is std::abs(double), 2.5, instead of ::abs(int), 2.
        cases = {
            'at the top': ('#include <cmath>\nusing namespace std;\n', 'src/a/A.cpp:2', 'std'),
            'in an anonymous namespace': ('namespace {\nusing namespace ::std;\n}\n', 'src/a/A.cpp:2', 'std'),
            'in a named namespace': ('namespace quillon {\n\nusing namespace WidgetTestKit;\n}\n', 'src/a/A.cpp:3',
                                     'WidgetTestKit'),
            'a namespace of std that is not of literals': ('using namespace std::chrono;\n', 'src/a/A.cpp:1',
                                                           'std::chrono'),
        }
        for name, (first, place, namespace) in cases.items():
            with self.subTest(name):
                status, out = run(*pair(first, '#include <cstdlib>\ndouble half() { return abs(-2.5); }\n'))
                self.assertEqual(status, 1, out)
                self.assertIn(f'core: {place}: `using namespace {namespace};` at file level: the files batched after '
                              f'it (src/b/B.cpp) would look their unqualified names up in {namespace} too', out)
                self.assertEqual(out.count('at file level:'), 1, out)

    def test_a_macro_left_defined_under_an_ordinary_name_is_named_with_the_files_that_use_the_name(self):
        cases = {
            'a member of another file': ('struct Job {\n    int retries = 0;\n    int timeout = 0;\n};\n',
                                         'src/b/B.cpp:3 uses the name'),
            'no use yet': ('int other = 1;\n', 'the files batched after it: src/b/B.cpp'),
        }
        for name, (second, where) in cases.items():
            with self.subTest(name):
                status, out = run(*pair('#define FEED_RETRIES 3\n#define timeout 250\n', second))
                self.assertEqual(status, 1, out)
                self.assertIn(f'core: src/a/A.cpp:2 leaves the macro `timeout` defined; it would rewrite that name in '
                              f'{where}. #undef it at the file\'s end, or name it with a prefix of its own (QUILLON_ or '
                              f'A_).', out)
                self.assertIn('src/a/A.cpp:1 leaves the macro `FEED_RETRIES` defined', out)
                self.assertEqual(out.count('leaves the macro'), 2, out)

    def test_a_file_that_would_change_what_another_computes_is_named_with_both_files(self):
        # Each first file compiles, and the second computes one value alone and another batched after it.
        header = ('#pragma once\ntemplate <typename T> struct Limit {\n    static constexpr int value = 10;\n};\n'
                  'struct Box {\n    int v;\n};\n')
        cases = {
            'an operator in an anonymous namespace, for a type of a header (10, batched 20)': (
                '#include "a/Limit.h"\nnamespace {\nbool operator<(const Box &a, const Box &b) { return a.v > b.v; }\n}\n',
                '#include "a/Limit.h"\n#include <functional>\n'
                'int pick() { return std::less<>()(Box{1}, Box{2}) ? 10 : 20; }\n',
                'src/a/A.cpp:3: `operator<` is declared at file level for types the file does not define: the files '
                'batched after it (src/b/B.cpp)'),
            'an explicit specialization of a header\'s template (10, batched 99)': (
                '#include "a/Limit.h"\ntemplate <> struct Limit<int> {\n    static constexpr int value = 99;\n};\n',
                '#include "a/Limit.h"\nint limit() { return Limit<int>::value; }\n',
                'src/a/A.cpp:2: the explicit specialization Limit<int> is declared only in this file: batched after '
                'it, src/b/B.cpp:2 would use it'),
            'a packing left in force (8, batched 5)': (
                '#pragma pack(1)\nstruct Wire {\n    char kind;\n    int length;\n};\n',
                'struct Pair {\n    char c;\n    int i;\n};\nint size() { return sizeof(Pair); }\n',
                'src/a/A.cpp:1: `#pragma pack` is still in force at the file\'s end: the files batched after it '
                '(src/b/B.cpp)'),
            'a prefixed macro that the other file tests (2, batched 1)': (
                '#define QUILLON_FAST_PATH 1\nint a() { return QUILLON_FAST_PATH; }\n',
                '#ifdef QUILLON_FAST_PATH\nint mode() { return 1; }\n#else\nint mode() { return 2; }\n#endif\n',
                'src/a/A.cpp:1 leaves the macro `QUILLON_FAST_PATH` defined, and src/b/B.cpp:1 tests or uses that '
                'name'),
            'a using-declaration of a function the other file calls (20, batched 25)': (
                '#include <cmath>\nusing std::abs;\n',
                '#include <cstdlib>\nint twenty() { return int(abs(-2.5) * 10); }\n',
                'src/a/A.cpp:2: `using std::abs;` at file level, and src/b/B.cpp:2 calls `abs` without a qualifier'),
        }
        for name, (first, second, message) in cases.items():
            with self.subTest(name):
                files = {'src/a/Limit.h': header, 'src/a/A.cpp': first, 'src/b/B.cpp': second}
                status, out = run(files, {'core': ['src/a/A.cpp', 'src/b/B.cpp']})
                self.assertEqual(status, 1, out)
                self.assertIn(f'core: {message}', out)
                self.assertEqual(len(out.strip().split('\n')), 1, out)

    def test_what_a_file_declares_for_its_own_or_restores_reaches_no_other_file(self):
        header = ('#pragma once\ntemplate <typename E> E fromString(const char *text);\n'
                  'template <> Slot fromString<Slot>(const char *text);\n')
        cases = {
            'an operator for a type of its own': (
                'namespace {\nstruct Box {\n    int v;\n};\nbool operator<(const Box &a, const Box &b) { return a.v < b.v; }\n'
                'bool operator==(const Box &a, const Box &b) { return a.v == b.v; }\n}\n',
                'int pick(int a, int b) { return a < b ? 10 : 20; }\n'),
            'a specialization for a type of its own, or declared in the header': (
                '#include "a/Vocabulary.h"\nnamespace {\nstruct Local {};\n}\ntemplate <> struct Limit<Local> {};\n'
                'template <> Slot fromString<Slot>(const char *text) { return {}; }\n',
                '#include "a/Vocabulary.h"\nSlot slot() { return fromString<Slot>("x"); }\nint limit() { return Limit<int>::value; }\n'),
            'a packing restored': ('#pragma pack(push, 1)\nstruct Wire {\n    char kind;\n};\n#pragma pack(pop)\n'
                                   '#pragma pack(2)\n#pragma pack()\n',
                                   'struct Pair {\n    char c;\n    int i;\n};\n'),
            'a prefixed macro nobody else names, and one taken back': (
                '#define QUILLON_FAST_PATH 1\n#define QUILLON_SLOW 2\n#undef QUILLON_SLOW\n',
                '#ifdef QUILLON_SLOW\n#endif\nint fastPath = 0;\n'),
            'a using-declaration whose name the other file calls qualified, declares, or calls in its own namespace': (
                'using SettingsSection::note;\nusing std::abs;\n',
                'QLabel *label = SettingsSection::note(text);\ndouble y = std::abs(-2.5);\nQLabel *note(new QLabel);\n'
                'namespace SettingsSection {\nQLabel *caption() { return note(QString()); }\n}\n'),
        }
        for name, (first, second) in cases.items():
            with self.subTest(name):
                files = {'src/a/Vocabulary.h': header, 'src/a/A.cpp': first, 'src/b/B.cpp': second}
                self.assertEqual(run(files, {'core': ['src/a/A.cpp', 'src/b/B.cpp']}), (0, ''))

    def test_a_macro_may_carry_its_file_s_name(self):
        files = {'src/platform/FeedUpdater.cpp': '#define FEED_UPDATER_FUNCTIONS(X) X\n#define FEEDUPDATER_N 2\n',
                 'src/platform/Other.cpp': 'int functions = 0;\n'}
        self.assertEqual(run(files, {'core': list(files)}), (0, ''))

    def test_a_leaky_c_header_reached_through_a_project_header_is_named_with_the_chain(self):
        files = {
            'src/platform/PulseLibrary.h': '#pragma once\n// #include <X11/Xlib.h>\n#include <pulse/pulseaudio.h>\n',
            'src/platform/Audio.h': '#pragma once\n#include "platform/PulseLibrary.h"\n',
            'src/audio/Capture.cpp': '#include "platform/Audio.h"\n#include <glibmm.h>\n#include <QString>\n',
            'src/audio/Other.cpp': '#include "../platform/Audio.h"\n',
        }
        status, out = run(files, {'core': ['src/audio/Capture.cpp', 'src/audio/Other.cpp']})
        self.assertEqual(status, 1, out)
        for source in ('src/audio/Capture.cpp', 'src/audio/Other.cpp'):
            self.assertIn(f'core: {source} is batched but reaches <pulse/pulseaudio.h> through src/platform/Audio.h -> '
                          f'src/platform/PulseLibrary.h (src/platform/PulseLibrary.h:3)', out)
        self.assertNotIn('X11', out)
        self.assertNotIn('glibmm', out)

    def test_a_batched_source_that_includes_a_leaky_header_itself_asks_for_cmake_again(self):
        files = {'src/a/A.cpp': '#include <QString>\n\n  #  include <X11/Xlib.h>\n', 'src/a/B.cpp': ''}
        status, out = run(files, {'core': ['src/a/A.cpp', 'src/a/B.cpp']})
        self.assertEqual(status, 1, out)
        self.assertIn('core: src/a/A.cpp:3 includes <X11/Xlib.h> but is batched', out)
        self.assertIn('run cmake on the build folder again', out)

    def test_an_unreadable_list_is_refused(self):
        for name, first_line in {'no leaky line': 'core src/a/A.cpp\n', 'a line of three words': LEAKY + 'a b c\n'}.items():
            with self.subTest(name):
                status, _ = run({'src/a/A.cpp': ''}, {}, first_line)
                self.assertEqual(status, 2)


if __name__ == '__main__':
    unittest.main()
