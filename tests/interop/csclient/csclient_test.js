// The JavaScript client of this API family from the npm registry (csclient), unmodified, in its
// recommended mode (singleExecutor: it first asks the cloud for its commands with listApis and
// then tells synchronous from asynchronous commands itself) against a local cloud started here.
//
// usage: node --test csclient_test.js   (VANTORA_SIM: the vantora-sim program;
//                                         NODE_PATH: where csclient is installed)
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { after, before, test } = require('node:test');
const CloudStackClient = require('csclient');

let sim;
let client;
let stderr = '';

function start() {
  const key = 'VTK' + crypto.randomBytes(8).toString('hex');
  const secret = crypto.randomBytes(24).toString('base64url');
  sim = spawn(process.env.VANTORA_SIM,
              ['--listen', '127.0.0.1:0', '--job-delay', '300ms', '--key-cache', 'none'],
              { env: { ...process.env, VANTORA_SIM_KEY: key, VANTORA_SIM_SECRET: secret } });
  sim.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    sim.on('exit', (code) => reject(new Error('the local cloud ended: ' + code + '\n' + stderr)));
    sim.stdout.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve({ key, secret, port: Number(m[1]) });
    });
  });
}

// The client's execute, as a promise of [error, answer].
function run(command, params = {}) {
  return new Promise((resolve) => client.execute(command, params, (err, r) => resolve([err, r])));
}

async function ok(command, params = {}) {
  const [err, r] = await run(command, params);
  assert.equal(err, null, command + ': ' + (err && err.message));
  return r;
}

// Synchronous answers come whole, under the command's member; finished jobs as the job record.
function member(answer, command) {
  return answer[command.toLowerCase() + 'response'];
}
function jobResult(answer) {
  assert.equal(answer.jobstatus, 1, JSON.stringify(answer));
  return answer.jobresult;
}

before(async () => {
  const { key, secret, port } = await start();
  client = new CloudStackClient({
    apiKey: key,
    secretKey: secret,
    baseUrl: 'http://127.0.0.1:' + port + '/compute?',
    pollingTime: 100,
    pollingNumber: 100,
    singleExecutor: true,
  });
  await new Promise((resolve, reject) => {
    client.on('ready', resolve);
    client.on('error', reject);
  });
});

after(() => {
  if (sim) sim.kill('SIGTERM');
});

test('the client starts from the command list the cloud gives', () => {
  const commands = stderr.split('\n').filter((l) => l.includes(' /compute '));
  assert.match(commands[0], / listApis /);
});

test('catalogue', async () => {
  const zones = member(await ok('listZones'), 'listZones');
  assert.equal(zones.count, zones.zone.length);
  assert.deepEqual(zones.zone.map((z) => z.name), ['lumen-1', 'lumen-2', 'corvane-1', 'tessaly-1']);
  const sizes = member(await ok('listServiceOfferings'), 'listServiceOfferings');
  assert.ok(sizes.serviceoffering.some((s) => s.name === 'Mini' && s.memory === 512));
  const templates = member(await ok('listTemplates', { templatefilter: 'featured' }),
                           'listTemplates');
  assert.ok(templates.template.some((t) => t.name === 'Vantora Debian 11'));
});

test('key pair', async () => {
  const made = member(await ok('createSSHKeyPair', { name: 'js-key' }), 'createSSHKeyPair');
  assert.equal(made.keypair.name, 'js-key');
  assert.match(made.keypair.privatekey, /^-----BEGIN RSA PRIVATE KEY-----/);
  const listed = member(await ok('listSSHKeyPairs', { name: 'JS-KEY' }), 'listSSHKeyPairs');
  assert.equal(listed.count, 1);
  assert.equal(listed.sshkeypair[0].fingerprint, made.keypair.fingerprint);
  const gone = member(await ok('deleteSSHKeyPair', { name: 'js-key' }), 'deleteSSHKeyPair');
  assert.equal(gone.success, 'true');
});

test('affinity group, instance deploy and destroy', async () => {
  const group = jobResult(await ok('createAffinityGroup',
                                   { name: 'js-spread', type: 'host anti-affinity' }));
  assert.equal(group.affinitygroup.name, 'js-spread');

  const zone = member(await ok('listZones', { name: 'lumen-1' }), 'listZones').zone[0];
  const size = member(await ok('listServiceOfferings', { name: 'Mini' }),
                      'listServiceOfferings').serviceoffering[0];
  const template = member(await ok('listTemplates', { templatefilter: 'featured', zoneid: zone.id,
                                                      name: 'Vantora Debian 11' }),
                          'listTemplates').template[0];
  const deployed = jobResult(await ok('deployVirtualMachine', {
    zoneid: zone.id,
    serviceofferingid: size.id,
    templateid: template.id,
    name: 'js-web-1',
    affinitygroupnames: 'js-spread',
  })).virtualmachine;
  assert.equal(deployed.name, 'js-web-1');
  assert.equal(deployed.state, 'Running');
  assert.deepEqual(deployed.affinitygroup.map((g) => g.name), ['js-spread']);

  const listed = member(await ok('listVirtualMachines', { id: deployed.id }),
                        'listVirtualMachines');
  assert.equal(listed.count, 1);
  assert.equal(listed.virtualmachine[0].zonename, 'lumen-1');

  jobResult(await ok('destroyVirtualMachine', { id: deployed.id }));
  const after = member(await ok('listVirtualMachines', { name: 'js-web-1' }),
                       'listVirtualMachines');
  assert.equal(after.count ?? 0, 0);
  const deleted = jobResult(await ok('deleteAffinityGroup', { name: 'js-spread' }));
  assert.equal(deleted.success, true);
});

test('error answers arrive with their code and text', async () => {
  const cases = [
    { command: 'deleteSSHKeyPair', params: { name: 'no-such-key' }, code: 431,
      text: /A key pair with name 'no-such-key' does not exist/ },
    { command: 'deployVirtualMachine', params: { zoneid: crypto.randomUUID() }, code: 431,
      text: /missing parameter|invalid value/ },
    { command: 'createAffinityGroup', params: { name: 'x', type: 'sideways' }, code: 431,
      text: /invalid affinity group type sideways/ },
  ];
  for (const c of cases) {
    const [err] = await run(c.command, c.params);
    assert.ok(err, c.command + ' succeeded');
    assert.equal(err.code, c.code, c.command + ': ' + err.message);
    assert.match(err.message, c.text, c.command);
  }
});
