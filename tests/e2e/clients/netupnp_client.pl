#!/usr/bin/perl
# Perl's Net::UPnP: searches for MediaServer:1 devices, takes the first and
# walks its whole ContentDirectory tree with the library's own content lists.
#
# Usage: netupnp_client.pl <seconds>
# Prints the report the end-to-end checks read (report.py describes it).
use strict;
use warnings;

use Net::UPnP::ControlPoint;
use Net::UPnP::AV::MediaServer;
use Net::UPnP::HTTP;

my $MEDIA_SERVER = 'urn:schemas-upnp-org:device:MediaServer:1';
my $seconds = $ARGV[0] // 30;
$| = 1;

sub say_fields { print join("\t", map { $_ // '' } @_), "\n"; }

my $control_point = Net::UPnP::ControlPoint->new();
my $device;
my $deadline = time + $seconds;
# M-SEARCH goes over UDP: asked again until answered.
while (!$device && time < $deadline) {
  foreach my $found ($control_point->search(st => $MEDIA_SERVER, mx => 1)) {
    if ($found->getdevicetype() eq $MEDIA_SERVER) {
      $device = $found;
      last;
    }
  }
}
unless ($device) {
  say_fields('error', 'no media server found');
  exit 0;
}
say_fields('device', $device->getfriendlyname(), $device->getdevicetype(), $device->getudn());

my $server = Net::UPnP::AV::MediaServer->new();
$server->setdevice($device);

my @pending = ('0');
my %opened;
while (@pending) {
  my $container = shift @pending;
  next if $opened{$container}++;
  foreach my $content ($server->getcontentlist(ObjectID => $container)) {
    my $id = $content->getid();
    my $title = Net::UPnP::HTTP::xmldecode($content->gettitle() // '');
    if ($content->iscontainer()) {
      say_fields('container', $id, $container, $title, '');
      # A preference's options ("<preference>_<value>") set the preference
      # when opened: listed, not opened.
      push @pending, $id unless index($id, $container . '_') == 0;
    } else {
      say_fields('item', $id, $container, $title, '');
      say_fields('res', $id, $content->geturl(), $content->getcontenttype());
    }
  }
}
say_fields('walked');
say_fields('done');
