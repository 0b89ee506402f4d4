// node-ssdp finds the first MediaServer:1; upnp-device-client reads its
// description, walks its whole ContentDirectory tree (DIDL-Lite read with
// elementtree, the parser upnp-device-client itself uses) and, with
// --events, subscribes to the service's events.
//
// Usage: node node_client.js <seconds> [--events]
// Prints the report the end-to-end checks read (report.py describes it).
'use strict';

const { Client: SsdpClient } = require('node-ssdp');
const DeviceClient = require('upnp-device-client');
const et = require('elementtree');

const MEDIA_SERVER = 'urn:schemas-upnp-org:device:MediaServer:1';
const PAGE = 7;
const seconds = Number(process.argv[2]);
const events = process.argv.includes('--events');

function say(...fields) {
  process.stdout.write(fields.join('\t') + '\n');
}

function finish() {
  say('done');
  process.exit(0);
}

setTimeout(() => {
  say('error', 'timed out');
  process.exit(0);
}, seconds * 1000).unref();

function discover() {
  return new Promise((resolve) => {
    const ssdp = new SsdpClient();
    let found = false;
    ssdp.on('response', (headers) => {
      if (found || headers.ST !== MEDIA_SERVER || !headers.LOCATION) return;
      found = true;
      ssdp.stop();
      resolve(headers.LOCATION);
    });
    const search = () => { if (!found) ssdp.search(MEDIA_SERVER); };
    search();
    // M-SEARCH goes over UDP: asked again until answered.
    const again = setInterval(() => (found ? clearInterval(again) : search()), 2000);
  });
}

function call(client, action, params) {
  return new Promise((resolve, reject) => {
    client.callAction('ContentDirectory', action, params, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

function attribute(element, name) {
  return element.get(name) || '';
}

function text(element, tag) {
  const found = element.find(tag);
  return found && found.text ? found.text : '';
}

async function walk(client) {
  const pending = ['0'];
  const opened = new Set();
  while (pending.length > 0) {
    const container = pending.shift();
    if (opened.has(container)) continue;
    opened.add(container);
    let start = 0;
    let total = null;
    let count = 0;
    while (total === null || start < total) {
      let result;
      try {
        result = await call(client, 'Browse', {
          ObjectID: container, BrowseFlag: 'BrowseDirectChildren', Filter: '*',
          StartingIndex: start, RequestedCount: PAGE, SortCriteria: '',
        });
      } catch (err) {
        say('browse-error', container, err.message);
        break;
      }
      total = Number(result.TotalMatches);
      const returned = Number(result.NumberReturned);
      const didl = et.parse(result.Result).getroot();
      const objects = didl.getchildren();
      if (objects.length !== returned) {
        say('browse-error', container, `NumberReturned ${returned}, ${objects.length} objects`);
      }
      for (const object of objects) {
        const fields = [attribute(object, 'id'), attribute(object, 'parentID'), text(object, 'dc:title'),
          text(object, 'upnp:class')];
        if (object.tag === 'container') {
          say('container', ...fields);
          if (!isOption(fields[0], fields[1])) pending.push(fields[0]);
        } else {
          say('item', ...fields);
          for (const res of object.findall('res')) say('res', fields[0], res.text || '', attribute(res, 'protocolInfo'));
        }
      }
      count += objects.length;
      if (returned === 0) break;
      start += returned;
    }
    if (total !== null && count !== total) say('browse-error', container, `TotalMatches ${total}, ${count} objects`);
  }
}

// A preference's options ("<preference>_<value>") set the preference when
// opened: listed, not opened.
function isOption(id, parentId) {
  return id.startsWith(parentId + '_');
}

// upnp-device-client reads a variable only from an unprefixed <property>
// element; from a property set written with the usual "e:" prefix it hands
// the listener an empty event. Such an event is reported as "?": the
// server sends events only at the subscription and on a change.
function watchEvents(client) {
  return new Promise((resolve) => {
    const values = [];
    const ask = setInterval(() => {
      if (values.length > 0) call(client, 'GetSystemUpdateID', {}).catch(() => {});
    }, 1000);
    client.subscribe('ContentDirectory', (event) => {
      const value = 'SystemUpdateID' in event ? event.SystemUpdateID : '?';
      say('event', 'SystemUpdateID', value);
      values.push(value);
      if (values.length >= 2 && (value === '?' || value !== values[0])) {
        clearInterval(ask);
        resolve();
      }
    });
  });
}

async function main() {
  const location = await discover();
  const client = new DeviceClient(location);
  client.on('error', (err) => say('error', err.message));
  const description = await new Promise((resolve, reject) =>
    client.getDeviceDescription((err, desc) => (err ? reject(err) : resolve(desc))));
  say('device', description.friendlyName, description.deviceType, description.UDN);
  await walk(client);
  say('walked');
  if (events) await watchEvents(client);
  finish();
}

main().catch((err) => {
  say('error', err.message);
  process.exit(0);
});
