"""The language configuration on the simulated device: read from the device
capability file, written as "/tmp/cfginfo.txt" and handed to loadtools."""

import unittest

from device.oemdrv import driver_device, log_messages

DEVCAP = '/var/devcap/devcap.xml'
CFG = '/tmp/cfginfo.txt'
LOAD = 'loadtools /tmp/cfginfo.txt CfgInfo\n'


def devcap(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<DevCap>\n%s\n</DevCap>\n' % body


def cfg(*lines):
    return b''.join(line.encode() + b'\r\n' for line in ('@@', 'E_CONFIG_VER:1.00') + lines +
                    ('$$',))


SIMPLE = devcap('  <ACustomCfg SupportLanguage="3,0,0,0"/>\n  <CurLanguage>1</CurLanguage>')


class LanguageCfg(unittest.TestCase):
    def run_language(self, xml, files=None, modes=None, **tools):
        dev = driver_device(self, name='language')
        if xml is not None:
            dev.write(DEVCAP, xml)
        for path, data in (files or {}).items():
            dev.write(path, data)
        for path, mode in (modes or {}).items():
            dev.chmod(path, mode)
        for tool, statuses in tools.items():
            dev.tool(tool, statuses=statuses)
        r = dev.run(['oemdrv', 'language'])
        self.assertEqual(r.status, 0, r)
        return r

    def test_accepted_languages_reach_loadtools_as_crlf_lines(self):
        for name, xml, default, words, lines in [
                ('simple', SIMPLE, 1, '3,0,0,0',
                 ('DEFAULT_LANGUAGE:EN', 'SUPPORT_LANGUAGE:3,0,0,0')),
                # A code without a table row still names its line.
                ('last word', devcap('<ACustomCfg SupportLanguage="0,0,0,1"/>'
                                     '<CurLanguage>96</CurLanguage>'), 96, '0,0,0,1',
                 ('DEFAULT_LANGUAGE:', 'SUPPORT_LANGUAGE:0,0,0,1')),
                # Four numbers count, each held to a signed 32-bit value; the
                # default keeps its low 8 bits.
                ('wide values', devcap('<ACustomCfg SupportLanguage='
                                       '"35,4294967295,-1,16,99,98"/>'
                                       '<CurLanguage>257</CurLanguage>'), 1,
                 '35,2147483647,4294967295,16',
                 ('DEFAULT_LANGUAGE:EN', 'SUPPORT_LANGUAGE:23,7fffffff,ffffffff,10')),
                # The first element of each name in document order counts,
                # however deep; the default is the first word of its text.
                ('nested', devcap('<Sys><Ui><CurLanguage>\n 5 8 </CurLanguage></Ui></Sys>'
                                  '<Oem><Brand><ACustomCfg SupportLanguage="32"/></Brand>'
                                  '<ACustomCfg SupportLanguage="2"/></Oem>'
                                  '<CurLanguage>1</CurLanguage>'), 5, '32,0,0,0',
                 ('DEFAULT_LANGUAGE:FR', 'SUPPORT_LANGUAGE:20,0,0,0'))]:
            with self.subTest(name):
                r = self.run_language(xml)
                got = 'Get xml language default:%d, support:%s.\n' % (default, words)
                self.assertEqual(r.stdout, got + '0\n')
                self.assertEqual(r.calls('loadtools'), [[CFG, 'CfgInfo']])
                self.assertEqual(r.kept('loadtools'), [('CfgInfo', cfg(*lines))])
                self.assertFalse(r.exists(CFG))
                self.assertEqual(log_messages(r.log), [got, LOAD])

    def test_rejections_log_their_message_and_load_nothing(self):
        not_in_set = 'Default language(%d) is not in support language(%s).\n'
        for name, xml, files, modes, messages in [
                ('missing', None, {}, {}, ['/var/devcap/devcap.xml inexistence\n']),
                ('not xml', 'this is not xml at all\n', {}, {}, ['XmlNode is NULL.\n']),
                ('binary', '\x00\x01\x02 PK\x03\x04', {}, {}, ['XmlNode is NULL.\n']),
                ('unclosed', '<DevCap><ACustomCfg SupportLanguage="3">', {}, {},
                 ['XmlNode is NULL.\n']),
                ('no custom node', devcap('<CurLanguage>1</CurLanguage>'), {}, {},
                 ['A custom node is NULL.\n', not_in_set % (1, '0/0/0/0')]),
                ('no current node', devcap('<ACustomCfg SupportLanguage="3"/>'), {}, {},
                 ['Current language node is NULL.\n', not_in_set % (255, '3/0/0/0')]),
                ('neither', devcap('<Other/>'), {}, {},
                 ['A custom node is NULL.\n', 'Current language node is NULL.\n',
                  'Default and support language are inexistence.\n']),
                ('default outside', devcap('<ACustomCfg SupportLanguage="3"/>'
                                           '<CurLanguage>2</CurLanguage>'), {}, {},
                 [not_in_set % (2, '3/0/0/0')]),
                ('no attribute', devcap('<ACustomCfg/><CurLanguage>0</CurLanguage>'), {}, {},
                 [not_in_set % (0, '0/0/0/0')]),
                # A directory in the way is set aside, where the directory
                # of the name is root's alone; here it is not.
                ('file not creatable', SIMPLE, {CFG + '/in-the-way': ''}, {'/tmp': 0o777},
                 ['Get xml language default:1, support:3,0,0,0.\n',
                  'Failed to open /tmp/cfginfo.txt.\n'])]:
            with self.subTest(name):
                r = self.run_language(xml, files, modes)
                self.assertEqual(r.stdout, ''.join(messages) + '-1\n')
                self.assertEqual(log_messages(r.log), messages)
                self.assertEqual(r.journal, [])

    def test_failed_load_is_logged_and_the_file_removed(self):
        r = self.run_language(SIMPLE, loadtools=[7])
        got = 'Get xml language default:1, support:3,0,0,0.\n'
        failed = 'Failed to load /tmp/cfginfo.txt, 7.\n'
        self.assertEqual(r.stdout, got + failed + '7\n')
        self.assertEqual(log_messages(r.log), [got, LOAD, failed])
        self.assertEqual(r.calls('loadtools'), [[CFG, 'CfgInfo']])
        self.assertFalse(r.exists(CFG))


if __name__ == '__main__':
    unittest.main()
